// Files through the library: download and upload checked by digest, file information, and
// the controller pushing all its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/md5.h"
#include "sim_fixture.h"

namespace kro::e2e {
namespace {

// Moves files between a PC directory and the simulator's flash directory and compares the bytes on
// both sides. Text and binary content take the same download path, but of the two upload calls
// only KRO_AnyFileUpload can bring back content with a '|' in it. The last test has the controller
// send everything it holds.
class Files : public SimTest {};

TEST_F(Files, DownloadThenUploadBothWays) {
  StartAndConnect();
  const std::string text = "PRINT \"hello\"\n";
  // The explicit length keeps what follows the embedded zero byte. It also takes in the literal's
  // closing zero: 7 + 1 + 1 + 5 + 1 = 15.
  const std::string binary("bin|ary\0\xff data", 15);
  WritePc("prog.bas", text);
  WritePc("blob.bin", binary);
  ASSERT_EQ(KRO_FileDownload(pc.c_str(), "prog.bas"), KRO_OK);
  ASSERT_EQ(KRO_FileDownload(pc.c_str(), "blob.bin"), KRO_OK);
  EXPECT_EQ(ReadFile(Flash() / "prog.bas"), text);
  EXPECT_EQ(ReadFile(Flash() / "blob.bin"), binary);
  EXPECT_EQ(KRO_FileDownload(pc.c_str(), "missing.bas"), KRO_E_FILE_MISSING);

  std::filesystem::create_directories(root / "back");
  const std::string back = (root / "back").string();
  ASSERT_EQ(KRO_FileUpload(back.c_str(), "prog.bas"), KRO_OK);
  EXPECT_EQ(ReadFile(root / "back" / "prog.bas"), text);
  ASSERT_EQ(KRO_AnyFileUpload(back.c_str(), "blob.bin"), KRO_OK);
  EXPECT_EQ(ReadFile(root / "back" / "blob.bin"), binary);
  // Only "bin" precedes the '|', so the digest of what arrived differs from that of the whole
  // file.
  EXPECT_EQ(KRO_FileUpload(back.c_str(), "blob.bin"), KRO_E_DIGEST_MISMATCH) << "inline content ends at its '|'";
  EXPECT_EQ(KRO_FileUpload(back.c_str(), "none.bas"), kSimNotFound);
  EXPECT_EQ(KRO_AnyFileUpload(back.c_str(), "none.bas"), kSimNotFound);

  char info[64] = {};
  uint32_t length = 0;
  // Kind 1 asks for the size in decimal, kind 0 for the digest as text.
  ASSERT_EQ(KRO_GetFileInfo("blob.bin", 1, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "15");
  ASSERT_EQ(KRO_GetFileInfo("blob.bin", 0, info, &length), KRO_OK);
  // Room for 32 hexadecimal digits and the closing zero.
  char digest[33];
  BufferDigest(binary.data(), static_cast<int32_t>(binary.size()), digest);
  EXPECT_EQ(std::string(info, length), digest);
  EXPECT_EQ(KRO_GetFileInfo("none.bas", 1, info, &length), kSimNotFound);
}

TEST_F(Files, GetKROFilesPushesEveryFile) {
  StartAndConnect();
  WritePc("a.bas", "PRINT 1\n");
  WritePc("lib/b.bas", std::string(3000, 'b'));
  ASSERT_EQ(KRO_FileDownload(pc.c_str(), "a.bas"), KRO_OK);
  ASSERT_EQ(KRO_FileDownload(pc.c_str(), "lib/b.bas"), KRO_OK);
  const std::string target = (root / "pulled").string();
  uint64_t total = 0;
  ASSERT_EQ(KRO_GetKROFiles(target.c_str(), &total), KRO_OK);
  // 8 bytes of "PRINT 1\n" plus 3000.
  EXPECT_EQ(total, 3008u);
  // The total is known before the files need have arrived, so the files are opened only after the
  // received count has caught up with it.
  EXPECT_TRUE(Eventually([&] { return Item(setting::kReceivedBytes) == std::to_string(total); }));
  EXPECT_EQ(ReadFile(root / "pulled" / "a.bas"), "PRINT 1\n");
  EXPECT_EQ(ReadFile(root / "pulled" / "lib" / "b.bas"), std::string(3000, 'b'));
}

}  // namespace
}  // namespace kro::e2e
