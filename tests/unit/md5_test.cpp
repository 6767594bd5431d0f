// MD5 digests of buffers, files and streams, checked against the RFC 1321 test suite and
// against an independent reference MD5 (reference_md5.h).
#include "files/file_digest.h"
#include "files/md5.h"
#include "reference_md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif


namespace kro {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

constexpr char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

// The reference's digest of the same bytes, as text.
std::string ReferenceDigest(const unsigned char* data, std::size_t n) {
  return kro::testing::ReferenceMd5(std::string_view(reinterpret_cast<const char*>(data), n));
}

std::string ReferenceDigest(const Bytes& data) { return ReferenceDigest(data.data(), data.size()); }

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// A digest output buffer pre-filled with a marker, to tell "untouched" from "written".
struct OutBuffer {
  char text[40];
  OutBuffer() { std::memset(text, '#', sizeof text); }
  bool untouched() const {
    return std::all_of(std::begin(text), std::end(text), [](char c) { return c == '#'; });
  }
  // The 32 digits when the digest was written with its NUL and nothing beyond it.
  std::string digest() const {
    EXPECT_EQ(text[32], '\0');
    EXPECT_TRUE(std::all_of(text + 33, std::end(text), [](char c) { return c == '#'; }));
    return std::string(text, 32);
  }
};

std::string BufferDigestText(const void* data, std::size_t n) {
  OutBuffer out;
  EXPECT_TRUE(BufferDigest(data, static_cast<std::int32_t>(n), out.text));
  return out.digest();
}

std::string StreamDigestText(const unsigned char* data, std::size_t n) {
  Md5 md5;
  md5.update(data, n);
  return md5.hexDigest();
}

// A unique directory in the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = fs::temp_directory_path() /
              ("kro_md5_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
      if (fs::create_directory(path_)) return;
    }
    ADD_FAILURE() << "cannot create a temporary directory";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string write(const std::string& name, const unsigned char* data, std::size_t n) const {
    const std::string path = (path_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
      if (n > 0) {  // an empty vector's data() may be null
        EXPECT_EQ(std::fwrite(data, 1, n, f), n);
      }
      std::fclose(f);
    }
    return path;
  }
  std::string write(const std::string& name, const Bytes& data) const {
    return write(name, data.data(), data.size());
  }
  std::string pathOf(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string FileDigestText(const std::string& path) {
  OutBuffer out;
  EXPECT_TRUE(FileDigest(path.c_str(), out.text)) << path;
  return out.digest();
}

// ---------------------------------------------------------------------------------------------
// The test suite of RFC 1321, through every entry point.

struct RfcCase {
  const char* input;
  const char* digest;
};

const RfcCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    // Eight times "1234567890".
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5RfcSuite, BufferFileAndStreamGiveTheRfcDigests) {
  TempDir dir;
  int index = 0;
  for (const RfcCase& c : kRfcSuite) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\"");
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.input);
    const std::size_t n = std::strlen(c.input);

    EXPECT_EQ(BufferDigestText(c.input, n), c.digest);
    EXPECT_EQ(StreamDigestText(bytes, n), c.digest);
    EXPECT_EQ(FileDigestText(dir.write("rfc" + std::to_string(index++), bytes, n)), c.digest);

    unsigned char raw[Md5::kDigestSize];
    Md5 md5;
    md5.update(c.input, n);
    md5.finish(raw);
    EXPECT_EQ(DigestText(raw), c.digest);
  }
}

// The digest text is the digest bytes in order, two lowercase digits each.
TEST(Md5DigestText, WritesEachByteAsTwoLowercaseDigitsInOrder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    unsigned char digest[Md5::kDigestSize];
    std::string expected;
    for (auto& b : digest) {
      b = static_cast<unsigned char>(rng());
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      expected += two;
    }
    EXPECT_EQ(DigestText(digest), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Lengths around the block boundary, where padding spills into a second block.

TEST(Md5Padding, LengthsAroundTheBlockBoundaryMatchTheReference) {
  const std::size_t kLengths[] = {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129};
  TempDir dir;
  for (std::size_t n : kLengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    const Bytes data = RandomBytes(n, static_cast<std::uint32_t>(n) + 1);
    const std::string expected = ReferenceDigest(data);
    EXPECT_EQ(BufferDigestText(data.data(), n), expected);
    EXPECT_EQ(FileDigestText(dir.write("pad" + std::to_string(n), data)), expected);
    // A message of one repeated byte is the classic shape of the padding cases.
    const Bytes same(n, 'a');
    EXPECT_EQ(BufferDigestText(same.data(), n), ReferenceDigest(same));
  }
}

// ---------------------------------------------------------------------------------------------
// Random content of many sizes against OpenSSL.

TEST(Md5CrossCheck, BufferDigestMatchesTheReferenceOverManySizes) {
  std::mt19937 rng(2024);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);  // every length of the first blocks
  std::uniform_int_distribution<std::size_t> upTo10k(0, 10 * 1024);
  for (int i = 0; i < 200; ++i) sizes.push_back(upTo10k(rng));
  for (std::size_t n : {100000u, 262143u, 262144u, 262145u, 1048576u + 7u, 3000001u}) {
    sizes.push_back(n);
  }

  const Bytes pool = RandomBytes(3000001, 99);
  for (std::size_t n : sizes) {
    // Vary the start so that unaligned input is covered too.
    const std::size_t offset = n % 7;
    const unsigned char* p = pool.data() + (offset + n <= pool.size() ? offset : 0);
    const std::string expected = ReferenceDigest(p, n);
    ASSERT_EQ(BufferDigestText(p, n), expected) << "length " << n << " offset " << offset;
    ASSERT_EQ(StreamDigestText(p, n), expected) << "length " << n << " offset " << offset;
  }
}

// Sizes around the reads the file digest makes, and some random ones.
TEST(Md5CrossCheck, FileDigestMatchesTheReferenceOverManySizes) {
  std::mt19937 rng(77);
  std::vector<std::size_t> sizes = {1, 63, 64, 65, 4095, 4096, 4097, 65535, 65536, 65537,
                                    262143, 262144, 262145, 524288, 524289, 2 * 1048576 + 13};
  std::uniform_int_distribution<std::size_t> upTo10k(0, 10 * 1024);
  for (int i = 0; i < 30; ++i) sizes.push_back(upTo10k(rng));

  TempDir dir;
  int index = 0;
  for (std::size_t n : sizes) {
    const Bytes data = RandomBytes(n, static_cast<std::uint32_t>(index) * 31 + 5);
    const std::string path = dir.write("file" + std::to_string(index++), data);
    EXPECT_EQ(FileDigestText(path), ReferenceDigest(data)) << "length " << n;
  }
}

// ---------------------------------------------------------------------------------------------
// Streaming.

TEST(Md5Streaming, UnevenPiecesGiveTheOneShotDigest) {
  const Bytes data = RandomBytes(20000, 3);
  std::mt19937 rng(11);
  // Piece sizes drawn from small ranges hit partial-block top-ups, empty updates and pieces
  // that span several blocks; byte-by-byte is the extreme case.
  const std::size_t kMaxPiece[] = {1, 3, 63, 64, 65, 200, 5000};
  for (std::size_t maxPiece : kMaxPiece) {
    for (std::size_t total : {std::size_t{0}, std::size_t{55}, std::size_t{64}, std::size_t{1000},
                              data.size()}) {
      SCOPED_TRACE("pieces up to " + std::to_string(maxPiece) + ", total " + std::to_string(total));
      std::uniform_int_distribution<std::size_t> piece(0, maxPiece);
      Md5 md5;
      std::size_t done = 0;
      while (done < total) {
        const std::size_t n = std::min(piece(rng), total - done);
        md5.update(data.data() + done, n);
        done += n;
      }
      EXPECT_EQ(md5.hexDigest(), ReferenceDigest(data.data(), total));
    }
  }
}

// Beyond 512 MiB the length in bits no longer fits 32 bits; files up to 2 GB get there. The
// same chunks go to the reference, so the content does not need to be held whole.
TEST(Md5Streaming, MessageOverHalfAGigabyteCarriesTheHighLengthWord) {
  const Bytes chunk = RandomBytes(1 << 20, 21);
  const std::size_t total = (std::size_t{1} << 29) + 3;
  Md5 md5;
  kro::testing::ReferenceMd5Stream reference;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(chunk.size(), total - done);
    md5.update(chunk.data(), n);
    reference.update(chunk.data(), n);
    done += n;
  }
  unsigned char ours[Md5::kDigestSize];
  md5.finish(ours);
  EXPECT_EQ(DigestText(ours), reference.hexDigest());
}

TEST(Md5Streaming, FinishStartsAFreshMessage) {
  const Bytes first = RandomBytes(100, 1);
  const Bytes second = RandomBytes(37, 2);
  Md5 md5;
  md5.update(first.data(), first.size());
  EXPECT_EQ(md5.hexDigest(), ReferenceDigest(first));
  md5.update(second.data(), second.size());
  EXPECT_EQ(md5.hexDigest(), ReferenceDigest(second));
  EXPECT_EQ(md5.hexDigest(), kEmptyDigest);
  md5.update(nullptr, 0);
  EXPECT_EQ(md5.hexDigest(), kEmptyDigest);
}

// ---------------------------------------------------------------------------------------------
// Buffers.

TEST(Md5Buffer, EmptyAndNegativeLengthsGiveTheEmptyDigest) {
  const char text[] = "not read";
  const std::int32_t kLengths[] = {0, -1, -64, INT32_MIN};
  for (std::int32_t length : kLengths) {
    OutBuffer out;
    EXPECT_TRUE(BufferDigest(text, length, out.text)) << length;
    EXPECT_EQ(out.digest(), kEmptyDigest) << length;
  }
  OutBuffer out;
  EXPECT_TRUE(BufferDigest(nullptr, 0, out.text));
  EXPECT_EQ(out.digest(), kEmptyDigest);
}

// ---------------------------------------------------------------------------------------------
// Files.

TEST(Md5File, EmptyFileGivesTheEmptyDigest) {
  TempDir dir;
  EXPECT_EQ(FileDigestText(dir.write("empty", nullptr, 0)), kEmptyDigest);
}

TEST(Md5File, PathInDoubleQuotesNamesTheSameFile) {
  TempDir dir;
  const Bytes data = RandomBytes(777, 5);
  // A name with a space is what quoting is for.
  const std::string path = dir.write("with space.bin", data);
  const std::string expected = ReferenceDigest(data);
  EXPECT_EQ(FileDigestText(path), expected);
  EXPECT_EQ(FileDigestText("\"" + path + "\""), expected);
}

struct UnreadablePath {
  const char* label;
  std::string path;
};

TEST(Md5File, UnopenableFileReportsAndLeavesTheBufferUntouched) {
  TempDir dir;
  const std::string missing = dir.pathOf("missing.bin");
  const std::string present = dir.write("present.bin", RandomBytes(10, 1));
  const UnreadablePath kCases[] = {
      {"missing file", missing},
      {"missing file in quotes", "\"" + missing + "\""},
      // Only a leading quote triggers the stripping; a trailing one stays part of the name.
      {"trailing quote only", present + "\""},
      {"lone quote", "\""},
      {"empty path", ""},
  };
  for (const UnreadablePath& c : kCases) {
    SCOPED_TRACE(c.label);
    OutBuffer out;
    ::testing::internal::CaptureStdout();
    const bool ok = FileDigest(c.path.c_str(), out.text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(printed, "Can not open this file!\n");
    EXPECT_TRUE(out.untouched());
  }
}

// Tells whether a digest left its file open. Linux: the process's descriptors are counted.
// Windows: a file that is still open anywhere in the process cannot be opened without sharing.
class OpenFiles {
 public:
  explicit OpenFiles(std::string path) : path_(std::move(path)) {
#if !defined(_WIN32)
    before_ = Count();
#endif
  }
  bool asBefore() const {
#if defined(_WIN32)
    const HANDLE alone = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone == INVALID_HANDLE_VALUE) return false;
    CloseHandle(alone);
    return true;
#else
    return Count() == before_;
#endif
  }

 private:
#if !defined(_WIN32)
  static std::size_t Count() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++count;
    }
    return count;
  }
  std::size_t before_ = 0;
#endif
  std::string path_;
};

// A sparse file makes the 2 GB case cheap: no data is written, and the refusal comes before
// any reading.
TEST(Md5File, FileOfTwoGigabytesIsRefused) {
  TempDir dir;
  const std::string path = dir.write("huge.bin", nullptr, 0);
  std::error_code ec;
  fs::resize_file(path, 0x80000000ULL, ec);
  if (ec) GTEST_SKIP() << "the temp file system cannot hold a sparse 2 GB file";
  OutBuffer out;
  const OpenFiles files(path);
  ::testing::internal::CaptureStdout();
  const bool ok = FileDigest(path.c_str(), out.text);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "Sorry! Can not calculate files which larger than 2 GB!\n");
  EXPECT_TRUE(out.untouched());
  EXPECT_TRUE(files.asBefore()) << "the file was left open";
}

TEST(Md5File, FileIsClosedAfterADigest) {
  TempDir dir;
  const std::string path = dir.write("data.bin", RandomBytes(5000, 8));
  const OpenFiles files(path);
  for (int i = 0; i < 3; ++i) FileDigestText(path);
  EXPECT_TRUE(files.asBefore());
}

// A file that opens but fails to read must give no digest of "its bytes". Linux: the kernel's
// view of our own memory opens, reports size 0 and fails at offset 0. Windows: a file whose
// bytes another handle holds locked opens, and its reads fail.
TEST(Md5File, ReadErrorGivesNoDigest) {
#if defined(_WIN32)
  TempDir dir;
  const std::string path = dir.write("locked.bin", RandomBytes(5000, 9));
  const HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));
  struct Release {
    HANDLE h;
    OVERLAPPED* o;
    ~Release() {
      UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, o);
      CloseHandle(h);
    }
  } release{holder, &whole};
  {
    // Wine keeps byte-range locks among lockers only: there the reads would not fail.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    ASSERT_NE(probe, nullptr);
    char byte;
    const bool readable = std::fread(&byte, 1, 1, probe) == 1;
    std::fclose(probe);
    if (readable) GTEST_SKIP() << "this system lets a locked file be read";
  }
  const char* const kPath = path.c_str();
#else
  const char kPath[] = "/proc/self/mem";
  if (std::FILE* probe = std::fopen(kPath, "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << kPath << " cannot be opened here";
  }
#endif
  OutBuffer out;
  ::testing::internal::CaptureStdout();
  const bool ok = FileDigest(kPath, out.text);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(printed, "Can not open this file!\n");
  EXPECT_TRUE(out.untouched());
}

// ---------------------------------------------------------------------------------------------
// Concurrency: every computation has its own working state.

TEST(Md5Threads, ConcurrentDigestsAgreeWithTheReference) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  TempDir dir;
  std::vector<Bytes> inputs;
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(RandomBytes(50000 + 1237 * static_cast<std::size_t>(t), 1000 + t));
    paths.push_back(dir.write("thread" + std::to_string(t), inputs.back()));
    expected.push_back(ReferenceDigest(inputs.back()));
  }

  // Each thread alternates buffer, file and streamed digests of its own input; results are
  // collected and checked on the main thread.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Bytes& data = inputs[t];
      for (int r = 0; r < kRounds; ++r) {
        char text[33] = {};
        switch (r % 3) {
          case 0:
            BufferDigest(data.data(), static_cast<std::int32_t>(data.size()), text);
            results[t].emplace_back(text);
            break;
          case 1:
            FileDigest(paths[t].c_str(), text);
            results[t].emplace_back(text);
            break;
          default: {
            Md5 md5;
            for (std::size_t done = 0; done < data.size(); done += 1000) {
              md5.update(data.data() + done, std::min<std::size_t>(1000, data.size() - done));
            }
            results[t].push_back(md5.hexDigest());
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), static_cast<std::size_t>(kRounds));
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_EQ(results[t][r], expected[t]) << "thread " << t << " round " << r;
    }
  }
}

}  // namespace
}  // namespace kro
