// MD5 digests (RFC 1321) of byte buffers and streams; file digests are in file_digest.h.
//
// File transfers send every file with its digest so that the receiving side can check it, and
// the controller lock sends the digest of the password instead of the password. The digest text
// is the 16 digest bytes in order as 32 lowercase hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kro {

// Feed the bytes in pieces of any size with update(), then call finish() once. All working
// state lives in the object, so digests computed on different threads (each with its own
// object) never interfere, and a transfer can digest bytes as they arrive.
class Md5 {
 public:
  static constexpr std::size_t kDigestSize = 16;
  static constexpr std::size_t kBlockSize = 64;

  Md5();

  // Adds `n` bytes at `data` to the message. `data` may be null when `n` is 0.
  void update(const void* data, std::size_t n);

  // Pads the message, writes the 16 digest bytes to `out`, and resets the object so that it
  // can start a new message.
  void finish(unsigned char out[kDigestSize]);

  // finish() written as the 32-digit digest text.
  std::string hexDigest();

 private:
  void reset();

  std::uint32_t state_[4];
  std::uint64_t length_;               // message length in bytes so far
  unsigned char pending_[kBlockSize];  // bytes of an incomplete block
  std::size_t pendingSize_;            // 0..63
};

// The 32 lowercase hexadecimal digits of a 16-byte digest.
std::string DigestText(const unsigned char digest[Md5::kDigestSize]);

// The digest text of `bytes`.
std::string Md5Of(std::string_view bytes);

// Digest of `length` bytes at `bytes`; writes the 32 digits and a NUL into `out` and returns
// true. A negative length is treated as empty input (`bytes` is then not read), so the call
// still never fails.
bool BufferDigest(const void* bytes, std::int32_t length, char out[33]);

}  // namespace kro
