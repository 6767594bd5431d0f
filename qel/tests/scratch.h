// A fresh directory for each test, and the few file helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace qel::testing {

// `n` bytes that look random but are the same on every run for one seed.
std::string Pattern(std::size_t n, std::uint32_t seed);

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or nothing when it cannot be read.
  std::optional<std::string> get(const std::string& name) const;
  // Every name in the directory, so a test sees a temporary file left behind as well.
  std::set<std::string> names() const;

  std::filesystem::path dir_;
};

}  // namespace qel::testing
