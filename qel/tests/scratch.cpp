/*
 * Gives each test a directory of its own under the system's temporary one, and writes, reads and
 * lists files there by bare name. SetUp has to run before the other members, which all work on the
 * directory it stores, and TearDown deletes that directory with its contents.
 */
#include "scratch.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace qel::testing {

namespace fs = std::filesystem;

std::string Pattern(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  // The standard fixes mt19937's output for a seed, so the bytes agree across platforms too.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFu);
  return bytes;
}

void Scratch::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device entropy;
  std::ostringstream name;
  name << "qel-" << test->test_suite_name() << '-' << test->name() << '-' << std::hex << entropy() << entropy();
  dir_ = fs::temp_directory_path() / name.str();
  fs::create_directories(dir_);
}

void Scratch::TearDown() {
  // With an error code remove_all does not throw, so a failed cleanup fails no test.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void Scratch::put(const std::string& name, const std::string& bytes) const {
  std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

std::optional<std::string> Scratch::get(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, distinct from nothing.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Scratch::names() const {
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) found.insert(entry.path().filename().string());
  return found;
}

}  // namespace qel::testing
