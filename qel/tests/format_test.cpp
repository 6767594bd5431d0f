// The file format as docs/qel-format.md describes it, read and written here with libsodium
// directly: the library's files follow the description, and files that do (made with the
// right key) but break the stream's rules are refused all the same.
#include <sodium.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "QelEncryption.h"
#include "scratch.h"

namespace qel::testing {
namespace {

constexpr char kKey[] = "format key";
constexpr std::size_t kMagicAndVersion = 5;
constexpr std::size_t kSalt = crypto_pwhash_SALTBYTES;
constexpr std::size_t kPrefix = kMagicAndVersion + kSalt;
constexpr std::size_t kStreamHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// Written out rather than taken from the library, so that a different chunk size there makes these
// tests fail.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr unsigned char kMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr unsigned char kFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Argon2id, 2 passes, 64 MiB.
std::string StretchedKey(const std::string& keyText, const std::string& salt) {
  std::string key(crypto_secretstream_xchacha20poly1305_KEYBYTES, '\0');
  // crypto_pwhash is given no salt length and reads crypto_pwhash_SALTBYTES bytes, so the salt
  // must be that long; both callers see to it. It needs the full 64 MiB and fails when that cannot
  // be allocated.
  const int failed = crypto_pwhash(reinterpret_cast<unsigned char*>(&key[0]), key.size(), keyText.data(),
                                   keyText.size(), Bytes(salt), 2, 64u << 20, crypto_pwhash_ALG_ARGON2ID13);
  EXPECT_EQ(failed, 0);
  return key;
}

// Used in both directions: Read fills it from a file, and forge seals it as given, even with a tag
// the library never writes.
struct Chunk {
  std::string plain;
  unsigned char tag;
};

// The plain chunks of a file as the description reads it, or nothing when it does not open.
std::optional<std::vector<Chunk>> Read(const std::string& file, const std::string& keyText) {
  // With at least 45 bytes present (5 + 16 + 24), the salt and the stream header can be taken
  // below without running past the end.
  if (file.size() < kPrefix + kStreamHeader || file.compare(0, kMagicAndVersion, std::string("QELE\x01", 5)) != 0)
    return std::nullopt;
  const std::string key = StretchedKey(keyText, file.substr(kMagicAndVersion, kSalt));
  crypto_secretstream_xchacha20poly1305_state state;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state, Bytes(file) + kPrefix, Bytes(key)) != 0) return std::nullopt;
  std::vector<Chunk> chunks;
  for (std::size_t at = kPrefix + kStreamHeader; at < file.size();) {
    // A full sealed chunk is 65536 + 17 = 65553 bytes and the last one takes what remains: 131079
    // plain bytes are read back in steps of 65553, 65553 and 24.
    const std::size_t n = std::min(kChunk + kOverhead, file.size() - at);
    Chunk chunk{std::string(n, '\0'), 0};
    unsigned long long plainBytes = 0;
    const bool first = chunks.empty();
    if (n < kOverhead || crypto_secretstream_xchacha20poly1305_pull(
                             &state, reinterpret_cast<unsigned char*>(&chunk.plain[0]), &plainBytes, &chunk.tag,
                             Bytes(file) + at, n, first ? Bytes(file) : nullptr, first ? kPrefix : 0) != 0)
      return std::nullopt;
    chunk.plain.resize(plainBytes);
    chunks.push_back(chunk);
    at += n;
  }
  // Tags and chunk sizes are handed back unjudged, and a file that is only a header gives an empty
  // list, so the caller has to check both.
  return chunks;
}

class Format : public Scratch {
 protected:
  // A file made with the right key text, from the chunks given with their tags.
  std::string forge(const std::vector<Chunk>& chunks, bool bindPrefix = true,
                    const std::string& magicAndVersion = std::string("QELE\x01", 5)) {
    std::string file = magicAndVersion + salt_;
    std::string header(kStreamHeader, '\0');
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, reinterpret_cast<unsigned char*>(&header[0]), Bytes(key_));
    // Copied before the stream header is added, so the additional data is magic, version and salt
    // alone. It follows magicAndVersion: a file forged as version 2 still authenticates, which
    // leaves the check of its first 5 bytes to refuse it.
    const std::string prefix = file;
    file += header;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      std::string sealed(chunks[i].plain.size() + kOverhead, '\0');
      const bool bind = i == 0 && bindPrefix;
      crypto_secretstream_xchacha20poly1305_push(&state, reinterpret_cast<unsigned char*>(&sealed[0]), nullptr,
                                                 Bytes(chunks[i].plain), chunks[i].plain.size(),
                                                 bind ? Bytes(prefix) : nullptr, bind ? prefix.size() : 0, chunks[i].tag);
      file += sealed;
    }
    return file;
  }

  static void SetUpTestSuite() {
    // sodium_init returns 1 when it has already run, so only a negative value is a failure. The
    // salt is fixed so that the costly key is derived once and serves every forged file in the
    // suite.
    ASSERT_GE(sodium_init(), 0);
    salt_ = std::string(kSalt, '\x5A');
    key_ = StretchedKey(kKey, salt_);
  }

  static std::string salt_;
  static std::string key_;
};

std::string Format::salt_;
std::string Format::key_;

TEST_F(Format, TheLibrarysFilesAreFullMessageChunksThenOneFinalChunk) {
  // These sizes give 1, 1, 1 and 3 chunks. At exactly 65536 bytes the single full chunk must
  // itself be FINAL, with no empty one after it.
  for (const std::size_t n : {std::size_t{0}, std::size_t{10}, kChunk, 2 * kChunk + 7}) {
    SCOPED_TRACE(n);
    const std::string plain = Pattern(n, 42);
    put("plain", plain);
    ASSERT_NE(Encrypt_File(path("plain").c_str(), path("sealed").c_str(), kKey), 0);
    const auto chunks = Read(get("sealed").value_or(""), kKey);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), n == 0 ? 1 : (n + kChunk - 1) / kChunk);
    std::string joined;
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      const bool last = i + 1 == chunks->size();
      EXPECT_EQ((*chunks)[i].tag, last ? kFinal : kMessage) << i;
      if (!last) {
        EXPECT_EQ((*chunks)[i].plain.size(), kChunk) << i;
      }
      joined += (*chunks)[i].plain;
    }
    EXPECT_EQ(joined, plain);
  }
}

TEST_F(Format, AFileWrittenByTheDescriptionOpens) {
  const std::string full = Pattern(kChunk, 1);
  put("forged", forge({{full, kMessage}, {"END\n", kFinal}}));
  ASSERT_NE(Decrypt_File(path("forged").c_str(), path("opened").c_str(), kKey), 0);
  EXPECT_EQ(get("opened"), full + "END\n");
}

TEST_F(Format, StreamsThatBreakTheRulesAreRefusedEvenWithTheRightKey) {
  const std::string full = Pattern(kChunk, 2);
  // The short chunk seals to 22 bytes and the one after it to 21; Decrypt_File reads up to 65553
  // at once, takes all 43 as one chunk and fails its MAC. An empty chunk after the final one still
  // adds 17 bytes, so the file does not end where the stream does.
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"no final chunk", forge({{full, kMessage}})},
      {"no chunk at all", forge({})},
      {"a short chunk before the last", forge({{"short", kMessage}, {"END\n", kFinal}})},
      {"a chunk after the final one", forge({{full, kFinal}, {"more", kFinal}})},
      {"an empty chunk after the final one", forge({{full, kFinal}, {"", kMessage}})},
      {"a rekey chunk", forge({{full, crypto_secretstream_xchacha20poly1305_TAG_REKEY}, {"END\n", kFinal}})},
      {"a push chunk", forge({{full, crypto_secretstream_xchacha20poly1305_TAG_PUSH}, {"END\n", kFinal}})},
      {"the header not bound to the first chunk", forge({{"END\n", kFinal}}, false)},
      {"a later version", forge({{"END\n", kFinal}}, true, std::string("QELE\x02", 5))},
      {"another magic", forge({{"END\n", kFinal}}, true, std::string("QELF\x01", 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("forged", c.file);
    EXPECT_EQ(Decrypt_File(path("forged").c_str(), path("opened").c_str(), kKey), 0);
    // Neither a target nor a temporary file may remain, and put reuses one name, so the same set
    // holds for every case.
    EXPECT_EQ(names(), (std::set<std::string>{"forged"}));
  }
}

}  // namespace
}  // namespace qel::testing
