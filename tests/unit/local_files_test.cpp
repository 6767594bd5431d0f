// Local file primitives of the transfers: joining paths, the inline form, storing received
// content against its digest, replacing files whole, and which pushed names may be stored.
#include "files/local_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "transfer/pushed_files.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

constexpr char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kAbcDigest[] = "900150983cd24fb0d6963f7d28e17f72";  // RFC 1321

TEST(JoinPath, InsertsOneSeparatorOnlyWhereNeeded) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
#if defined(_WIN32)
  // The separator put in is Windows' own; either one already there will do.
  const std::vector<Case> cases = {
      {"dir", "a.txt", "dir\\a.txt"}, {"dir/", "a.txt", "dir/a.txt"}, {"dir\\", "a.txt", "dir\\a.txt"},
      {"", "a.txt", "a.txt"},         {"dir", "", "dir"},             {"dir", "sub/a", "dir\\sub/a"},
      {"C:\\", "a", "C:\\a"},
  };
#else
  const std::vector<Case> cases = {
      {"dir", "a.txt", "dir/a.txt"},   {"dir/", "a.txt", "dir/a.txt"}, {"", "a.txt", "a.txt"},
      {"dir", "", "dir"},              {"dir", "sub/a", "dir/sub/a"},  {"/", "a", "/a"},
      {"dir\\", "a", "dir\\/a"},  // a backslash is a character of a name here
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
}

TEST(ReadContentWithDigest, IsTheBytesABarAndTheDigest) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", std::string("|") + kEmptyDigest},
      {"abc", std::string("abc|") + kAbcDigest},
      {std::string("a\0b", 3), std::string("a\0b|", 4) + ReferenceMd5(std::string("a\0b", 3))},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / "f", c.content);
    std::string text = "left over";
    ASSERT_EQ(ReadContentWithDigest(dir / "f", text), KRO_OK);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), c.content.size() + 33);
  }
}

TEST(ReadContentWithDigest, MissingAndUnreadableFiles) {
  TempDir dir;
  std::string text;
  EXPECT_EQ(ReadContentWithDigest(dir / "missing", text), KRO_E_FILE_MISSING);
  // A directory exists but cannot be read as a file (this works even for root, whom file
  // permissions would not stop).
  std::filesystem::create_directory(dir.path() / "sub");
  EXPECT_EQ(ReadContentWithDigest(dir / "sub", text), KRO_E_FILE_UNREADABLE);
}

// A file that cannot be opened fails as the whole-file read fails, before any digest is
// attempted, so no digest line appears; a file too large to digest writes the digest's line.
TEST(ReadContentWithDigest, OnlyTheDigestStepWritesADigestLine) {
  TempDir dir;
  std::string text;
#if defined(_WIN32)
  // A directory exists but cannot be opened as a file on Windows.
  const std::string unopenable = dir / "sub";
  std::filesystem::create_directory(unopenable);
#else
  // A socket exists but cannot be opened as a file (whoever runs the test); a directory would
  // open here and fail only when read.
  const std::string unopenable = dir / "socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(unopenable.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, unopenable.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
#endif
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ReadContentWithDigest(unopenable, text), KRO_E_FILE_UNREADABLE);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
#if !defined(_WIN32)
  ::close(fd);
#endif

  // A sparse file of 2 GB takes no disk space, and is too large to digest.
  const std::string large = dir / "large.bin";
  { std::ofstream create(large); }
  std::error_code ec;
  std::filesystem::resize_file(large, std::uintmax_t{1} << 31, ec);
  if (ec) GTEST_SKIP() << "cannot make a sparse file here";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ReadContentWithDigest(large, text), KRO_E_FILE_UNREADABLE);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sorry! Can not calculate files which larger than 2 GB!\n");
}

// The listing answers every existence test as FileExists would, whether or not the name is one
// it listed, and never takes a name for present that is not (a link that leads nowhere).
TEST(DirectoryListing, AnswersAsTheFileSystemDoes) {
  TempDir dir;
  WriteBytes(dir / "Main.bas", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  WriteBytes(dir / "sub/Deep.bas", "y");
#if !defined(_WIN32)
  std::filesystem::create_symlink(dir / "nowhere", dir / "Dangling.bas");
  std::filesystem::create_symlink(dir / "Main.bas", dir / "Link.bas");
#endif
  const std::string listed = dir.str() + "//";  // as a project directory is joined to its files
  const DirectoryListing listing(dir.str());
  // Made after the listing: the file system still finds it.
  WriteBytes(dir / "Later.bas", "z");
  const std::vector<std::string> paths = {
      listed + "Main.bas",     dir / "Main.bas",   dir.str() + "/./Main.bas", listed + "Missing.bas",
      listed + "Later.bas",    listed + "sub",     listed + "sub/Deep.bas",   listed + "Deep.bas",
      listed + "Dangling.bas", listed + "Link.bas", listed + ".",             listed + "..",
      listed,                  dir.str(),          "Main.bas",                "",
  };
  for (const std::string& path : paths) {
    EXPECT_EQ(listing.exists(path), FileExists(path)) << path;
#if !defined(_WIN32)
    // And it opens what the system would open, the same file.
    const int direct = ::open(path.c_str(), O_RDONLY);
    const int listed = listing.open(path);
    EXPECT_EQ(listed >= 0, direct >= 0) << path;
    struct stat a {}, b {};
    if (listed >= 0 && direct >= 0) {
      EXPECT_EQ(::fstat(listed, &a), 0);
      EXPECT_EQ(::fstat(direct, &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino) << path;
    }
    if (listed >= 0) ::close(listed);
    if (direct >= 0) ::close(direct);
#endif
  }

  // A directory that cannot be listed leaves every answer to the file system.
  const DirectoryListing missing(dir / "no such directory");
  EXPECT_FALSE(missing.exists(dir / "no such directory/Main.bas"));
  EXPECT_TRUE(missing.exists(dir / "Main.bas"));
}

TEST(StoreAndVerify, WritesTheContentAndComparesTheDigestExactly) {
  TempDir dir;
  struct Case {
    const char* label;
    std::string content;
    std::string expected;
    Result result;
  };
  const std::string binary("x|\0y", 4);
  const std::vector<Case> cases = {
      {"empty", "", kEmptyDigest, KRO_OK},
      {"text", "abc", kAbcDigest, KRO_OK},
      {"binary", binary, ReferenceMd5(binary), KRO_OK},
      {"upper-case digest", "abc", "900150983CD24FB0D6963F7D28E17F72", KRO_E_DIGEST_MISMATCH},
      {"wrong digest", "abd", kAbcDigest, KRO_E_DIGEST_MISMATCH},
      {"digest with more after it", "abc", std::string(kAbcDigest) + "|", KRO_E_DIGEST_MISMATCH},
  };
  const std::string old(100, 'o');
  for (const auto& c : cases) {
    // A longer old file first: matching content replaces it whole, a mismatch leaves it.
    WriteBytes(dir / "f.txt", old);
    EXPECT_EQ(StoreAndVerify(dir / "f.txt", c.content, c.expected), c.result) << c.label;
    EXPECT_EQ(ReadBytes(dir / "f.txt"), c.result == KRO_OK ? c.content : old) << c.label;
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f.txt"}) << c.label << ": no temporary file is left";
  }
}

// A file of many pieces, handed over in pieces of an odd size as a receive may, is stored
// only when the digest it came with matches exactly, and content that stops part-way (a
// dropped link) never replaces the old file; no temporary file is left in any case.
TEST(VerifiedStore, ALargeFileInPiecesIsStoredOnlyWhenItsDigestMatches) {
  TempDir dir;
  const std::string content = RandomBytes((5 << 20) + 12345, 3);
  struct Case {
    const char* label;
    std::string expected;  // the digest the content came with
    bool whole;            // all of the content arrives, and the store finishes
    Result result;
  };
  std::string upper = ReferenceMd5(content);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"matching digest", ReferenceMd5(content), true, KRO_OK},
      {"wrong digest", ReferenceMd5(content + "x"), true, KRO_E_DIGEST_MISMATCH},
      {"upper-case digest", upper, true, KRO_E_DIGEST_MISMATCH},
      {"dropped part-way", "", false, KRO_OK},
  };
  for (const auto& c : cases) {
    WriteBytes(dir / "f.bin", "old");
    {
      VerifiedStore store(dir / "f.bin", content.size());
      const std::size_t upTo = c.whole ? content.size() : content.size() / 2;
      for (std::size_t at = 0, n = 0; at < upTo; at += n) {
        n = std::min<std::size_t>(200003, upTo - at);
        std::memcpy(store.piece(n), content.data() + at, n);
        store.filled(n);
      }
      if (c.whole) {
        EXPECT_EQ(store.finish(c.expected), c.result) << c.label;
      }
    }
    const bool stored = c.whole && c.result == KRO_OK;
    EXPECT_TRUE(ReadBytes(dir / "f.bin") == (stored ? content : "old")) << c.label;
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f.bin"}) << c.label << ": no temporary file is left";
  }
}

TEST(StoreAndVerify, AFileThatCannotBeWrittenIsAMismatch) {
  TempDir dir;
  EXPECT_EQ(StoreAndVerify(dir / "no/such/dir/f.txt", "abc", kAbcDigest), KRO_E_DIGEST_MISMATCH);
  EXPECT_EQ(StoreAndVerify(dir.str(), "abc", kAbcDigest), KRO_E_DIGEST_MISMATCH) << "a directory is not replaced";
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  EXPECT_TRUE(Entries(dir.path()).empty());
}

// Needs a write that fails part-way; Windows has no per-process file size limit to cause one.
#if !defined(_WIN32)
TEST(StoreAndVerify, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  WriteBytes(dir / "good.txt", "the good old content");
  // Writes beyond 8 bytes now fail (EFBIG), whoever runs the test. Only the soft limit is
  // lowered, so that it can be put back for the tests that run after this one.
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit limit{8, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  struct Restore {
    rlimit limit;
    decltype(previousSignal) signal;
    ~Restore() {
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, signal);
    }
  } restore{saved, previousSignal};
  const std::string content(100, 'n');
  EXPECT_EQ(StoreAndVerify(dir / "good.txt", content, ReferenceMd5(content)), KRO_E_DIGEST_MISMATCH);
  EXPECT_FALSE(WriteWholeFile(dir / "good.txt", content.data(), content.size()));
  EXPECT_EQ(ReadBytes(dir / "good.txt"), "the good old content");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"good.txt"});
}
#endif

TEST(WriteWholeFile, ReplacesOrCreatesFiles) {
  TempDir dir;
  WriteBytes(dir / "old", "0123456789");
  EXPECT_TRUE(WriteWholeFile(dir / "old", "ab", 2));
  EXPECT_EQ(ReadBytes(dir / "old"), "ab");
  EXPECT_TRUE(WriteWholeFile(dir / "old", nullptr, 0));
  EXPECT_EQ(ReadBytes(dir / "old"), "");
  EXPECT_TRUE(WriteWholeFile(dir / "new", "", 0));
  EXPECT_EQ(ReadBytes(dir / "new"), "");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"new", "old"}));
}

TEST(PushedNames, OnlyNamesInsideTheUploadDirectoryAreStorable) {
  const std::vector<std::string> storable = {
      "a.txt", "sub/a.txt", "sub/deeper/a.bin", "./a.txt", "a/./b", "a//b", "..a", "a..", "a..b/c", ".hidden",
  };
  const std::vector<std::string> refused = {
      "",                          // names no file
      "/etc/passwd", "/",          // absolute
      "\\root.txt",                // root of the current drive
      "\\\\server\\share\\x",      // network path
      "C:x", "C:/x", "c:\\x",      // drives
      "..", "../x", "a/../../x", "a/..", "..\\x", "a\\..\\..\\x",
      "sub/", "sub\\", ".", "a/.",  // name directories
      std::string("a\0b", 3),      // cut short at the NUL by the file system
  };
  for (const auto& name : storable) EXPECT_TRUE(IsStorableName(name)) << name;
  for (const auto& name : refused) EXPECT_FALSE(IsStorableName(name)) << name;
}

}  // namespace
}  // namespace kro::testing
