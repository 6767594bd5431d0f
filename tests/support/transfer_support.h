// Helpers for the file-transfer tests: temporary directories, whole-file access and an
// independent MD5 (reference_md5.h) to tell what the library should have sent or accepted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "kro.h"
#include "fake_controller.h"
#include "reference_md5.h"
#include "wire/fields.h"
#include "wire/hex.h"
#include "wire/setting_items.h"

namespace kro::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("kro_transfer_" + std::to_string(seed()) + "_" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names directly inside `dir`.
inline std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  return bytes;
}

inline std::vector<std::string> Fields(const std::string& payload) {
  const auto views = SplitKeepEmpty(payload, '|');
  return std::vector<std::string>(views.begin(), views.end());
}

// Receives a file send: the raw bytes that the header message announces, then the verdict.
inline Handler TakeFile(const std::string& replyName, const std::string& code = "00000000") {
  return [=](const std::string& payload, FakeConnection& c) {
    const auto fields = Fields(payload);
    c.readRaw(fields.size() > 2 ? ParseHex(fields[2]) : 0);
    c.reply(replyName + "|" + code);
  };
}

// Answers GetFileInfo for one file and LoadFileContext with `raw`.
inline void ServeFile(FakeController& fake, const std::string& digest, const std::string& size, const std::string& raw) {
  fake.on("GetFileInfo", [=](const std::string& payload, FakeConnection& c) {
    c.reply("GetFileInfo|00000000|" + (Fields(payload)[2] == "0" ? digest : size) + "|");
  });
  fake.on("LoadFileContext", [=](const std::string&, FakeConnection& c) { c.raw(raw); });
}

// Sets the connection state as a host does, through setting 3.
inline void HostSetsState(char state) { ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, &state, 1), KRO_OK); }

}  // namespace kro::testing
