// Encrypt_File and Decrypt_File: round trips, and every kind of damaged or foreign file
// refused without a byte written.
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "QelEncryption.h"
#include "scratch.h"

namespace qel::testing {
namespace {

constexpr char kKey[] = "project key";

// The layout as docs/qel-format.md gives it, written out here so that a change to the format
// shows up as a failing test rather than as files that no longer open.
constexpr std::size_t kHeader = 45;        // "QELE", version, salt, stream header
constexpr std::size_t kStreamHeaderAt = 21;
constexpr std::size_t kChunk = 64 * 1024;  // plain bytes of every chunk but the last
constexpr std::size_t kOverhead = 17;      // tag byte and MAC of each chunk
constexpr std::size_t kSealedChunk = kChunk + kOverhead;

std::size_t SealedSize(std::size_t plain) {
  const std::size_t chunks = plain == 0 ? 1 : (plain + kChunk - 1) / kChunk;
  return kHeader + plain + chunks * kOverhead;
}

class Sealing : public Scratch {
 protected:
  bool seal(const std::string& from, const std::string& to, const char* key = kKey) {
    return Encrypt_File(path(from).c_str(), path(to).c_str(), key) != 0;
  }
  bool open(const std::string& from, const std::string& to, const char* key = kKey) {
    return Decrypt_File(path(from).c_str(), path(to).c_str(), key) != 0;
  }
  // A file that does not open leaves no target behind.
  void expectRefused(const std::string& from, const char* key = kKey) {
    EXPECT_FALSE(open(from, "opened", key));
    EXPECT_FALSE(get("opened").has_value()) << "a target was written";
  }
};

TEST_F(Sealing, RoundTripsFilesOfEverySize) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100}, kChunk - 1, kChunk, kChunk + 1,
                              3 * kChunk, std::size_t{1} << 20, (std::size_t{1} << 20) + 12345}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n, static_cast<std::uint32_t>(n));
    put("plain", plain);
    ASSERT_TRUE(seal("plain", "sealed"));
    const std::string sealed = get("sealed").value_or("");
    EXPECT_EQ(sealed.size(), SealedSize(n));
    EXPECT_EQ(sealed.substr(0, 5), std::string("QELE\x01", 5));
    if (n >= 16) {
      EXPECT_EQ(sealed.find(plain.substr(0, 16)), std::string::npos) << "plain bytes in the sealed file";
    }
    EXPECT_EQ(get("plain"), plain) << "the plain file is left as it was";

    ASSERT_TRUE(open("sealed", "opened"));
    EXPECT_EQ(get("opened"), plain);
    EXPECT_EQ(names(), (std::set<std::string>{"opened", "plain", "sealed"})) << "no temporary file left";
  }
}

TEST_F(Sealing, ReplacesExistingTargets) {
  put("plain", "PRINT 1\n");
  put("sealed", std::string(200000, 's'));
  put("opened", std::string(200000, 'o'));
  ASSERT_TRUE(seal("plain", "sealed"));
  EXPECT_EQ(get("sealed")->size(), SealedSize(8));
  ASSERT_TRUE(open("sealed", "opened"));
  EXPECT_EQ(get("opened"), "PRINT 1\n");
  EXPECT_EQ(names(), (std::set<std::string>{"opened", "plain", "sealed"}));
}

TEST_F(Sealing, TwoSealingsOfOneFileDifferAndBothOpen) {
  const std::string plain = Pattern(1000, 7);
  put("plain", plain);
  ASSERT_TRUE(seal("plain", "first"));
  ASSERT_TRUE(seal("plain", "second"));
  const std::string first = get("first").value_or("");
  const std::string second = get("second").value_or("");
  ASSERT_EQ(first.size(), second.size());
  // The stream header is each file's own, whatever the salt: no two files share a stream.
  EXPECT_NE(first.substr(kStreamHeaderAt, kHeader - kStreamHeaderAt),
            second.substr(kStreamHeaderAt, kHeader - kStreamHeaderAt));
  EXPECT_NE(first.substr(kHeader), second.substr(kHeader));
  ASSERT_TRUE(open("first", "opened first"));
  ASSERT_TRUE(open("second", "opened second"));
  EXPECT_EQ(get("opened first"), plain);
  EXPECT_EQ(get("opened second"), plain);
}

class Damage : public Sealing {
 protected:
  // Three chunks: two full ones and a short last one.
  void SetUp() override {
    Sealing::SetUp();
    put("plain", Pattern(2 * kChunk + 1000, 3));
    ASSERT_TRUE(seal("plain", "sealed"));
    good_ = get("sealed").value_or("");
    ASSERT_EQ(good_.size(), SealedSize(2 * kChunk + 1000));
  }

  std::string chunk(std::size_t i) const { return good_.substr(kHeader + i * kSealedChunk, kSealedChunk); }

  // Every change must fail to open, whether or not a file is already there under the
  // target's name, and must leave that file as it was.
  void expectEveryChangeRefused(const std::vector<std::pair<std::string, std::string>>& changed) {
    for (const auto& [what, bytes] : changed) {
      SCOPED_TRACE(what);
      ASSERT_NE(bytes, good_) << "the case changes nothing";
      put("changed", bytes);
      EXPECT_FALSE(open("changed", "opened"));
      EXPECT_EQ(names(), (std::set<std::string>{"changed", "plain", "sealed"}));
      put("opened", "an earlier plain file");
      EXPECT_FALSE(open("changed", "opened"));
      EXPECT_EQ(get("opened"), "an earlier plain file");
      EXPECT_EQ(names(), (std::set<std::string>{"changed", "opened", "plain", "sealed"}));
      std::filesystem::remove(path("opened"));
    }
  }

  std::string good_;
};

TEST_F(Damage, TheUndamagedFileOpens) {
  ASSERT_TRUE(open("sealed", "opened"));
  EXPECT_EQ(get("opened"), get("plain"));
}

TEST_F(Damage, AFlippedBitAnywhereIsRefused) {
  const std::size_t last = kHeader + 2 * kSealedChunk;
  const struct {
    const char* what;
    std::size_t at;
  } flips[] = {
      {"magic", 0},
      {"version", 4},
      {"first salt byte", 5},
      {"last salt byte", 20},
      {"first stream header byte", kStreamHeaderAt},
      {"last stream header byte", kHeader - 1},
      {"first chunk's tag", kHeader},
      {"first chunk's text", kHeader + 1},
      {"first chunk's MAC", kHeader + kSealedChunk - 1},
      {"second chunk's tag", kHeader + kSealedChunk},
      {"second chunk's text", kHeader + kSealedChunk + 5000},
      {"last chunk's tag", last},
      {"last chunk's text", last + 500},
      {"last byte of the file", good_.size() - 1},
  };
  std::vector<std::pair<std::string, std::string>> changed;
  for (const auto& flip : flips) {
    std::string bytes = good_;
    bytes[flip.at] = static_cast<char>(bytes[flip.at] ^ 0x01);
    changed.emplace_back(flip.what, bytes);
  }
  expectEveryChangeRefused(changed);
}

TEST_F(Damage, ACutFileIsRefused) {
  const struct {
    const char* what;
    std::size_t length;
  } cuts[] = {
      {"empty", 0},
      {"inside the magic", 3},
      {"inside the stream header", kHeader - 1},
      {"the header alone", kHeader},
      {"one byte of the first chunk", kHeader + 1},
      {"less than a chunk's overhead", kHeader + kOverhead - 1},
      {"right after the first chunk", kHeader + kSealedChunk},
      {"one byte into the second chunk", kHeader + kSealedChunk + 1},
      {"right after the second chunk", kHeader + 2 * kSealedChunk},
      {"the last chunk without its last byte", good_.size() - 1},
  };
  std::vector<std::pair<std::string, std::string>> changed;
  for (const auto& cut : cuts) changed.emplace_back(cut.what, good_.substr(0, cut.length));
  expectEveryChangeRefused(changed);
}

TEST_F(Damage, ChunksAddedDroppedOrReorderedAreRefused) {
  const std::string header = good_.substr(0, kHeader);
  const std::string last = good_.substr(kHeader + 2 * kSealedChunk);
  expectEveryChangeRefused({
      {"a byte appended", good_ + '\0'},
      {"the last chunk again", good_ + last},
      {"the first chunk appended", good_ + chunk(0)},
      {"first and second swapped", header + chunk(1) + chunk(0) + last},
      {"second chunk dropped", header + chunk(0) + last},
      {"first chunk twice", header + chunk(0) + chunk(0) + last},
      {"another file's header", std::string("QELE\x01", 5) + std::string(40, '\0') + good_.substr(kHeader)},
  });
}

TEST_F(Sealing, AnEmptyFileIsOneEmptyFinalChunkAndCannotLoseIt) {
  put("plain", "");
  ASSERT_TRUE(seal("plain", "sealed"));
  const std::string sealed = get("sealed").value_or("");
  ASSERT_EQ(sealed.size(), kHeader + kOverhead);
  put("cut", sealed.substr(0, kHeader));
  expectRefused("cut");
  ASSERT_TRUE(open("sealed", "opened"));
  EXPECT_EQ(get("opened"), "");
}

TEST_F(Sealing, AWrongKeyIsRefused) {
  put("plain", Pattern(70000, 11));
  ASSERT_TRUE(seal("plain", "sealed"));
  // The right key first, so its key is cached when the wrong ones are tried.
  ASSERT_TRUE(open("sealed", "opened"));
  std::filesystem::remove(path("opened"));
  for (const char* key : {"project kez", "Project key", "project key ", "project ke", " project key", "p"}) {
    SCOPED_TRACE(key);
    expectRefused("sealed", key);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"plain", "sealed"}));
}

TEST_F(Sealing, FilesOfAnotherFormatAreRefused) {
  const std::string others[] = {
      "",
      "PRINT \"hello\"\n",
      std::string(kHeader, '\0'),
      std::string("QELE\x01", 5) + std::string(kHeader - 5, '\0'),
      std::string("QELE\x02", 5) + Pattern(kHeader + kOverhead + 100, 5),
      Pattern(kHeader + kSealedChunk + 10, 9),
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other.size());
    put("other", other);
    expectRefused("other");
  }
  EXPECT_EQ(names(), (std::set<std::string>{"other"}));
}

// A file written by the first version of the format, kept here so that a change to the format
// that would leave existing files unreadable fails this test.
TEST_F(Sealing, OpensAFileOfTheFirstVersion) {
  const std::string hex =
      "51454c45018cbbc39a5e8d3aeec2facf2eeb65fca6821d397d24d55bb7073531e9f8d6c3700d82b62496f9ccb0cbe9c4268d40"
      "0445a8a2f0b68c25e8b0a48966956fccfd8edf6c7f6b1d7289ff0be6c44916e96b6f9ed007d2";
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  put("version 1", bytes);
  ASSERT_TRUE(open("version 1", "opened", "golden key"));
  EXPECT_EQ(get("opened"), "PRINT \"hello\"\r\nMOVE 0, 10\r\n");
}

TEST_F(Sealing, BadArgumentsFailAndWriteNothing) {
  put("plain", "PRINT 2\n");
  ASSERT_TRUE(seal("plain", "sealed"));
  const std::string plain = path("plain");
  const std::string sealed = path("sealed");
  const std::string target = path("target");
  const std::string missing = path("missing");
  const std::string inMissingDirectory = path("no such directory/target");
  const std::string directory = path("a directory");
  std::filesystem::create_directory(directory);
  const struct {
    const char* what;
    std::function<int32_t()> call;
  } cases[] = {
      {"encrypt: null plain path", [&] { return Encrypt_File(nullptr, target.c_str(), kKey); }},
      {"encrypt: null target", [&] { return Encrypt_File(plain.c_str(), nullptr, kKey); }},
      {"encrypt: null key", [&] { return Encrypt_File(plain.c_str(), target.c_str(), nullptr); }},
      {"encrypt: empty key", [&] { return Encrypt_File(plain.c_str(), target.c_str(), ""); }},
      {"encrypt: missing source", [&] { return Encrypt_File(missing.c_str(), target.c_str(), kKey); }},
      {"encrypt: a directory as source", [&] { return Encrypt_File(directory.c_str(), target.c_str(), kKey); }},
      {"encrypt: target directory missing", [&] { return Encrypt_File(plain.c_str(), inMissingDirectory.c_str(), kKey); }},
      {"encrypt: a directory as target", [&] { return Encrypt_File(plain.c_str(), directory.c_str(), kKey); }},
      {"encrypt: onto itself", [&] { return Encrypt_File(plain.c_str(), plain.c_str(), kKey); }},
      {"decrypt: null source", [&] { return Decrypt_File(nullptr, target.c_str(), kKey); }},
      {"decrypt: null target", [&] { return Decrypt_File(sealed.c_str(), nullptr, kKey); }},
      {"decrypt: null key", [&] { return Decrypt_File(sealed.c_str(), target.c_str(), nullptr); }},
      {"decrypt: empty key", [&] { return Decrypt_File(sealed.c_str(), target.c_str(), ""); }},
      {"decrypt: missing source", [&] { return Decrypt_File(missing.c_str(), target.c_str(), kKey); }},
      {"decrypt: a directory as source", [&] { return Decrypt_File(directory.c_str(), target.c_str(), kKey); }},
      {"decrypt: target directory missing", [&] { return Decrypt_File(sealed.c_str(), inMissingDirectory.c_str(), kKey); }},
      {"decrypt: a directory as target", [&] { return Decrypt_File(sealed.c_str(), directory.c_str(), kKey); }},
      {"decrypt: onto itself", [&] { return Decrypt_File(sealed.c_str(), sealed.c_str(), kKey); }},
  };
  const std::string sealedBytes = get("sealed").value_or("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(names(), (std::set<std::string>{"a directory", "plain", "sealed"}));
    EXPECT_TRUE(std::filesystem::is_empty(directory));
    EXPECT_EQ(get("plain"), "PRINT 2\n");
    EXPECT_EQ(get("sealed"), sealedBytes);
  }
}

// Needs a write that fails part-way; Windows has no per-process file size limit to cause one.
#if !defined(_WIN32)
// A sealing whose write fails leaves no file, where there was none and where an old one stood:
// the temporary file is removed again, an old target is kept as it was.
TEST_F(Sealing, AWriteThatFailsLeavesNoFileAndKeepsAnOldOne) {
  put("plain", std::string(4096, 'p'));
  put("old", "the old sealed file");
  // Writes beyond 100 bytes now fail (EFBIG), whoever runs the test; only the soft limit is
  // lowered, so that it can be put back.
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit limit{100, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool sealedNew = seal("plain", "new");
  const bool sealedOld = seal("plain", "old");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousSignal);
  EXPECT_FALSE(sealedNew);
  EXPECT_FALSE(sealedOld);
  EXPECT_EQ(names(), (std::set<std::string>{"old", "plain"}));
  EXPECT_EQ(get("old"), "the old sealed file");
}

// What stood under the watched name when a write went past the size limit: its size, or -1
// when there was no file. Set by the SIGXFSZ handler, which the kernel runs on the writing
// thread right as the write fails, so it sees the directory as a crash there would leave it.
const char* gWatched = nullptr;
volatile std::sig_atomic_t gSeenSize = -2;  // -2: no write went past the limit

extern "C" void NoteWatched(int) {
  const int saved = errno;
  struct stat st {};
  gSeenSize = ::stat(gWatched, &st) == 0 ? static_cast<std::sig_atomic_t>(st.st_size) : -1;
  errno = saved;
}

// A sealing cut short part-way shows nothing under the target's name but what stood there
// before: no partial file appears there until the new one is complete.
TEST_F(Sealing, NoPartialFileEverStandsUnderTheTargetsName) {
  put("plain", std::string(4096, 'p'));
  put("old", "the old sealed file");
  struct Case {
    const char* target;
    std::sig_atomic_t seen;  // what the failing write must find under the target's name
  };
  const std::vector<Case> cases = {{"new", -1}, {"old", 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string watched = path(c.target);
    gWatched = watched.c_str();
    gSeenSize = -2;
    struct sigaction note {};
    note.sa_handler = NoteWatched;
    sigemptyset(&note.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGXFSZ, &note, &previous), 0);
    // The first write stops at 100 bytes, the next one fails: the sealed file is cut short.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit limit{100, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool sealed = seal("plain", c.target);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(sealed);
    EXPECT_EQ(gSeenSize, c.seen) << "(-1: no file, -2: no write failed)";
    EXPECT_EQ(names(), (std::set<std::string>{"old", "plain"}));
  }
}
#endif

}  // namespace
}  // namespace qel::testing
