// Encrypt_File and Decrypt_File: a file sealed as one secretstream, chunk by chunk, and opened
// only when every chunk checks out and the stream ends exactly where the file does.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include <sodium.h>

#include "files.h"
#include "format.h"
#include "keys.h"
#include "operations.h"

namespace qel {

namespace {

// Wipes what it is given when it goes, on every path out of a function.
class Wipe {
 public:
  Wipe(void* bytes, std::size_t n) : bytes_(bytes), n_(n) {}
  ~Wipe() { sodium_memzero(bytes_, n_); }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  void* bytes_;
  std::size_t n_;
};

// Wipes as many bytes as have been filled, counted up to the moment it runs.
class WipeFilled {
 public:
  WipeFilled(unsigned char* bytes, const std::size_t& filled) : bytes_(bytes), filled_(filled) {}
  ~WipeFilled() { sodium_memzero(bytes_, filled_); }
  WipeFilled(const WipeFilled&) = delete;
  WipeFilled& operator=(const WipeFilled&) = delete;

 private:
  unsigned char* bytes_;
  const std::size_t& filled_;
};

bool Usable(const char* keyText) { return keyText != nullptr && keyText[0] != '\0'; }

}  // namespace

bool SealFile(const char* plainPath, const char* encryptedPath, const char* keyText) {
  if (plainPath == nullptr || encryptedPath == nullptr || !Usable(keyText)) return false;
  const auto source = PathOf(plainPath);
  const auto target = PathOf(encryptedPath);
  const File in = OpenForReading(source);
  if (!in) return false;
  // Unbuffered: chunks are read whole into the plain buffer, so a stream's own buffer would
  // only copy them, and sizing it costs a system call.
  std::setvbuf(in.get(), nullptr, _IONBF, 0);

  unsigned char header[kHeaderBytes];
  std::memcpy(header, kMagic, sizeof kMagic);
  header[sizeof kMagic] = kVersion;
  unsigned char* salt = header + sizeof kMagic + 1;
  StreamState state;
  const Wipe wipeState(&state, sizeof state);
  if (!BeginSealing(keyText, salt, header + kPrefixBytes, state)) return false;

  // Sealing a file over itself would lose the plain file that the caller keeps: the
  // replacement refuses to go over the source.
  Replacement out(target, &source);
  // Not zeroed on the way in: only the bytes a read has filled are used, and only those held
  // plain text to wipe, so a short source costs no clearing of whole chunks.
  const std::unique_ptr<unsigned char[]> plain(new unsigned char[kChunkBytes]);
  std::size_t filled = 0;
  const WipeFilled wipePlain(plain.get(), filled);
  // The header goes out in one write with the first chunk, which is sealed right behind it.
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHeaderBytes + kSealedChunkBytes]);
  std::memcpy(buffer.get(), header, sizeof header);
  unsigned char* sealed = buffer.get() + kHeaderBytes;
  std::size_t headed = kHeaderBytes;
  // The prefix is bound to the first chunk only: a file opens only when every one of its
  // chunks does, so that binds it to the whole file.
  const unsigned char* ad = header;
  unsigned long long adBytes = kPrefixBytes;
  for (bool last = false; !last && out.good();) {
    const std::size_t n = ReadUpTo(in.get(), plain.get(), kChunkBytes);
    filled = std::max(filled, n);
    if (std::ferror(in.get()) != 0) return false;
    // A full chunk is the last only when nothing follows it, so a file of exactly one chunk
    // size ends with a full FINAL chunk rather than an empty one after it.
    last = n < kChunkBytes || AtEnd(in.get());
    if (std::ferror(in.get()) != 0) return false;
    unsigned long long sealedBytes = 0;
    if (crypto_secretstream_xchacha20poly1305_push(
            &state, sealed, &sealedBytes, plain.get(), n, ad, adBytes,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) != 0)
      return false;
    out.write(sealed - headed, headed + static_cast<std::size_t>(sealedBytes));
    headed = 0;
    ad = nullptr;
    adBytes = 0;
  }
  return out.commit();
}

bool OpenSealedFile(const char* encryptedPath, const char* plainPath, const char* keyText) {
  if (encryptedPath == nullptr || plainPath == nullptr || !Usable(keyText)) return false;
  const auto source = PathOf(encryptedPath);
  const auto target = PathOf(plainPath);
  if (SameFile(source, target)) return false;
  if (!SodiumReady()) return false;
  const File in = OpenForReading(source);
  if (!in) return false;

  unsigned char header[kHeaderBytes];
  if (ReadUpTo(in.get(), header, sizeof header) != sizeof header) return false;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || header[sizeof kMagic] != kVersion) return false;
  StreamState state;
  const Wipe wipeState(&state, sizeof state);
  if (!BeginOpening(keyText, header + sizeof kMagic + 1, header + kPrefixBytes, state)) return false;

  // Plain bytes reach the temporary file before the stream's end has been checked; they
  // become the target only once it has, and are removed with the temporary file otherwise.
  Replacement out(target);
  std::vector<unsigned char> sealed(kSealedChunkBytes);
  std::vector<unsigned char> plain(kChunkBytes);
  const Wipe wipePlain(plain.data(), plain.size());
  const unsigned char* ad = header;
  unsigned long long adBytes = kPrefixBytes;
  for (bool last = false; !last;) {
    if (!out.good()) return false;
    const std::size_t n = ReadUpTo(in.get(), sealed.data(), sealed.size());
    if (std::ferror(in.get()) != 0 || n < kChunkOverhead) return false;
    unsigned long long plainBytes = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainBytes, &tag, sealed.data(), n, ad,
                                                   adBytes) != 0)
      return false;
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
      // Anything after the final chunk was not sealed with it: a file with a chunk or a byte
      // appended is not the file that was written.
      if (!AtEnd(in.get())) return false;
      last = true;
    } else if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
      // The library never writes the other tags; a stream that uses them is not one of its
      // files, however well it authenticates.
      return false;
    }
    // A MESSAGE chunk is never the last: a file cut right after a chunk, or one whose last
    // chunk is short but not FINAL, has nothing left to read and fails on the next round.
    out.write(plain.data(), static_cast<std::size_t>(plainBytes));
    ad = nullptr;
    adBytes = 0;
  }
  return out.commit();
}

}  // namespace qel
