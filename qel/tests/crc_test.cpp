// CalculateCRC against known CRC-32 values (zlib's polynomial, as other tools compute it).
#include <cstring>
#include <string>

#include "QelEncryption.h"
#include "scratch.h"

namespace qel::testing {
namespace {

using Crc = Scratch;

// 200000 bytes, so the file is read in several pieces and the last one is short.
std::string Ramp() {
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFFu);
  return bytes;
}

TEST_F(Crc, KnownValuesAsEightUpperCaseDigits) {
  const struct {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "00000000"},
      {"123456789", "CBF43926"},
      {"a", "E8B7BE43"},
      {"The quick brown fox jumps over the lazy dog", "414FA339"},
      {"program 203", "005B3649"},  // leading zeros are kept
      {std::string("\0\xFF\0", 3), "6C652460"},  // bytes, not text
      {Ramp(), "DEFA9E47"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    put("file", c.content);
    char digest[112];
    std::memset(digest, 'x', sizeof digest);
    ASSERT_NE(CalculateCRC(path("file").c_str(), digest), 0);
    EXPECT_STREQ(digest, c.digest);
    // Exactly the 9 bytes: the rest of the caller's buffer is left alone.
    EXPECT_EQ(digest[9], 'x');
    EXPECT_EQ(std::string(digest + 9, sizeof digest - 9), std::string(sizeof digest - 9, 'x'));
  }
}

TEST_F(Crc, FailsForWhatCannotBeReadAndLeavesTheBufferAlone) {
  put("file", "content");
  const std::string file = path("file");
  const std::string missing = path("missing");
  const std::string directory = dir_.string();
  char digest[112];
  const struct {
    const char* what;
    const char* path;
    char* digest;
  } cases[] = {
      {"null path", nullptr, digest},
      {"null buffer", file.c_str(), nullptr},
      {"missing file", missing.c_str(), digest},
      {"a directory", directory.c_str(), digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(digest, 'x', sizeof digest);
    EXPECT_EQ(CalculateCRC(c.path, c.digest), 0);
    EXPECT_EQ(std::string(digest, sizeof digest), std::string(sizeof digest, 'x'));
  }
}

}  // namespace
}  // namespace qel::testing
