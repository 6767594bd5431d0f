#include "files/md5.h"

#include <cstring>

namespace kro {

namespace {

inline std::uint32_t RotateLeft(std::uint32_t x, int n) {
  // Compilers turn this form into a single rotate instruction.
  return (x << n) | (x >> (32 - n));
}

// MD5 words are little-endian. memcpy keeps unaligned loads well-defined and compiles to a
// plain load on little-endian machines.
inline std::uint32_t LoadLe32(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
#else
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
#endif
}

inline void StoreLe32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// The steps are arranged to shorten the dependency chain through `b`, the value produced by
// the previous step: the constant and message word are added to `a` first, and whatever part
// of the round function does not involve `b` is computed before `b` is needed.
//   F(b,c,d) = (b & c) | (~b & d)  written as  d ^ (b & (c ^ d))
//   G(b,c,d) = (b & d) | (c & ~d)  the two terms never share a bit, so they are added
//                                   separately and (c & ~d) goes in before b is ready
//   H(b,c,d) = b ^ c ^ d           (c ^ d) first
//   I(b,c,d) = c ^ (b | ~d)
#define KRO_MD5_F(a, b, c, d, x, s, k)      \
  a += (k) + (x);                           \
  a += (d) ^ ((b) & ((c) ^ (d)));           \
  a = RotateLeft(a, s) + (b);

#define KRO_MD5_G(a, b, c, d, x, s, k)      \
  a += (k) + (x);                           \
  a += (c) & ~(d);                          \
  a += (b) & (d);                           \
  a = RotateLeft(a, s) + (b);

#define KRO_MD5_H(a, b, c, d, x, s, k)      \
  a += (k) + (x);                           \
  a += ((c) ^ (d)) ^ (b);                   \
  a = RotateLeft(a, s) + (b);

#define KRO_MD5_I(a, b, c, d, x, s, k)      \
  a += (k) + (x);                           \
  a += (c) ^ ((b) | ~(d));                  \
  a = RotateLeft(a, s) + (b);

// Runs the compression function over `blocks` consecutive 64-byte blocks at `p`. The chaining
// words stay in registers from one block to the next.
void ProcessBlocks(std::uint32_t state[4], const unsigned char* p, std::size_t blocks) {
  std::uint32_t a = state[0];
  std::uint32_t b = state[1];
  std::uint32_t c = state[2];
  std::uint32_t d = state[3];

  for (; blocks != 0; --blocks, p += 64) {
    const std::uint32_t x0 = LoadLe32(p + 0);
    const std::uint32_t x1 = LoadLe32(p + 4);
    const std::uint32_t x2 = LoadLe32(p + 8);
    const std::uint32_t x3 = LoadLe32(p + 12);
    const std::uint32_t x4 = LoadLe32(p + 16);
    const std::uint32_t x5 = LoadLe32(p + 20);
    const std::uint32_t x6 = LoadLe32(p + 24);
    const std::uint32_t x7 = LoadLe32(p + 28);
    const std::uint32_t x8 = LoadLe32(p + 32);
    const std::uint32_t x9 = LoadLe32(p + 36);
    const std::uint32_t x10 = LoadLe32(p + 40);
    const std::uint32_t x11 = LoadLe32(p + 44);
    const std::uint32_t x12 = LoadLe32(p + 48);
    const std::uint32_t x13 = LoadLe32(p + 52);
    const std::uint32_t x14 = LoadLe32(p + 56);
    const std::uint32_t x15 = LoadLe32(p + 60);

    const std::uint32_t aa = a;
    const std::uint32_t bb = b;
    const std::uint32_t cc = c;
    const std::uint32_t dd = d;

    // Round 1
    KRO_MD5_F(a, b, c, d, x0, 7, 0xd76aa478u)
    KRO_MD5_F(d, a, b, c, x1, 12, 0xe8c7b756u)
    KRO_MD5_F(c, d, a, b, x2, 17, 0x242070dbu)
    KRO_MD5_F(b, c, d, a, x3, 22, 0xc1bdceeeu)
    KRO_MD5_F(a, b, c, d, x4, 7, 0xf57c0fafu)
    KRO_MD5_F(d, a, b, c, x5, 12, 0x4787c62au)
    KRO_MD5_F(c, d, a, b, x6, 17, 0xa8304613u)
    KRO_MD5_F(b, c, d, a, x7, 22, 0xfd469501u)
    KRO_MD5_F(a, b, c, d, x8, 7, 0x698098d8u)
    KRO_MD5_F(d, a, b, c, x9, 12, 0x8b44f7afu)
    KRO_MD5_F(c, d, a, b, x10, 17, 0xffff5bb1u)
    KRO_MD5_F(b, c, d, a, x11, 22, 0x895cd7beu)
    KRO_MD5_F(a, b, c, d, x12, 7, 0x6b901122u)
    KRO_MD5_F(d, a, b, c, x13, 12, 0xfd987193u)
    KRO_MD5_F(c, d, a, b, x14, 17, 0xa679438eu)
    KRO_MD5_F(b, c, d, a, x15, 22, 0x49b40821u)

    // Round 2
    KRO_MD5_G(a, b, c, d, x1, 5, 0xf61e2562u)
    KRO_MD5_G(d, a, b, c, x6, 9, 0xc040b340u)
    KRO_MD5_G(c, d, a, b, x11, 14, 0x265e5a51u)
    KRO_MD5_G(b, c, d, a, x0, 20, 0xe9b6c7aau)
    KRO_MD5_G(a, b, c, d, x5, 5, 0xd62f105du)
    KRO_MD5_G(d, a, b, c, x10, 9, 0x02441453u)
    KRO_MD5_G(c, d, a, b, x15, 14, 0xd8a1e681u)
    KRO_MD5_G(b, c, d, a, x4, 20, 0xe7d3fbc8u)
    KRO_MD5_G(a, b, c, d, x9, 5, 0x21e1cde6u)
    KRO_MD5_G(d, a, b, c, x14, 9, 0xc33707d6u)
    KRO_MD5_G(c, d, a, b, x3, 14, 0xf4d50d87u)
    KRO_MD5_G(b, c, d, a, x8, 20, 0x455a14edu)
    KRO_MD5_G(a, b, c, d, x13, 5, 0xa9e3e905u)
    KRO_MD5_G(d, a, b, c, x2, 9, 0xfcefa3f8u)
    KRO_MD5_G(c, d, a, b, x7, 14, 0x676f02d9u)
    KRO_MD5_G(b, c, d, a, x12, 20, 0x8d2a4c8au)

    // Round 3
    KRO_MD5_H(a, b, c, d, x5, 4, 0xfffa3942u)
    KRO_MD5_H(d, a, b, c, x8, 11, 0x8771f681u)
    KRO_MD5_H(c, d, a, b, x11, 16, 0x6d9d6122u)
    KRO_MD5_H(b, c, d, a, x14, 23, 0xfde5380cu)
    KRO_MD5_H(a, b, c, d, x1, 4, 0xa4beea44u)
    KRO_MD5_H(d, a, b, c, x4, 11, 0x4bdecfa9u)
    KRO_MD5_H(c, d, a, b, x7, 16, 0xf6bb4b60u)
    KRO_MD5_H(b, c, d, a, x10, 23, 0xbebfbc70u)
    KRO_MD5_H(a, b, c, d, x13, 4, 0x289b7ec6u)
    KRO_MD5_H(d, a, b, c, x0, 11, 0xeaa127fau)
    KRO_MD5_H(c, d, a, b, x3, 16, 0xd4ef3085u)
    KRO_MD5_H(b, c, d, a, x6, 23, 0x04881d05u)
    KRO_MD5_H(a, b, c, d, x9, 4, 0xd9d4d039u)
    KRO_MD5_H(d, a, b, c, x12, 11, 0xe6db99e5u)
    KRO_MD5_H(c, d, a, b, x15, 16, 0x1fa27cf8u)
    KRO_MD5_H(b, c, d, a, x2, 23, 0xc4ac5665u)

    // Round 4
    KRO_MD5_I(a, b, c, d, x0, 6, 0xf4292244u)
    KRO_MD5_I(d, a, b, c, x7, 10, 0x432aff97u)
    KRO_MD5_I(c, d, a, b, x14, 15, 0xab9423a7u)
    KRO_MD5_I(b, c, d, a, x5, 21, 0xfc93a039u)
    KRO_MD5_I(a, b, c, d, x12, 6, 0x655b59c3u)
    KRO_MD5_I(d, a, b, c, x3, 10, 0x8f0ccc92u)
    KRO_MD5_I(c, d, a, b, x10, 15, 0xffeff47du)
    KRO_MD5_I(b, c, d, a, x1, 21, 0x85845dd1u)
    KRO_MD5_I(a, b, c, d, x8, 6, 0x6fa87e4fu)
    KRO_MD5_I(d, a, b, c, x15, 10, 0xfe2ce6e0u)
    KRO_MD5_I(c, d, a, b, x6, 15, 0xa3014314u)
    KRO_MD5_I(b, c, d, a, x13, 21, 0x4e0811a1u)
    KRO_MD5_I(a, b, c, d, x4, 6, 0xf7537e82u)
    KRO_MD5_I(d, a, b, c, x11, 10, 0xbd3af235u)
    KRO_MD5_I(c, d, a, b, x2, 15, 0x2ad7d2bbu)
    KRO_MD5_I(b, c, d, a, x9, 21, 0xeb86d391u)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }

  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef KRO_MD5_F
#undef KRO_MD5_G
#undef KRO_MD5_H
#undef KRO_MD5_I

void WriteDigestText(const unsigned char digest[Md5::kDigestSize], char out[33]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < Md5::kDigestSize; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  out[32] = '\0';
}

}  // namespace

Md5::Md5() { reset(); }

void Md5::reset() {
  state_[0] = 0x67452301u;
  state_[1] = 0xefcdab89u;
  state_[2] = 0x98badcfeu;
  state_[3] = 0x10325476u;
  length_ = 0;
  pendingSize_ = 0;
}

void Md5::update(const void* data, std::size_t n) {
  if (n == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += n;

  // Top up an incomplete block first; it is the only case where bytes are copied.
  if (pendingSize_ != 0) {
    const std::size_t take = n < kBlockSize - pendingSize_ ? n : kBlockSize - pendingSize_;
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    n -= take;
    if (pendingSize_ < kBlockSize) return;
    ProcessBlocks(state_, pending_, 1);
    pendingSize_ = 0;
  }

  // Whole blocks straight from the caller's memory.
  const std::size_t blocks = n / kBlockSize;
  if (blocks != 0) {
    ProcessBlocks(state_, p, blocks);
    p += blocks * kBlockSize;
    n -= blocks * kBlockSize;
  }

  if (n != 0) {
    std::memcpy(pending_, p, n);
    pendingSize_ = n;
  }
}

void Md5::finish(unsigned char out[kDigestSize]) {
  // RFC 1321 padding: a 0x80 byte, zeros up to 56 bytes into a block, then the message
  // length in bits as a little-endian 64-bit number (modulo 2^64).
  const std::uint64_t bits = length_ << 3;
  unsigned char tail[2 * kBlockSize] = {};
  std::memcpy(tail, pending_, pendingSize_);
  tail[pendingSize_] = 0x80;
  const std::size_t tailSize = pendingSize_ < 56 ? kBlockSize : 2 * kBlockSize;
  StoreLe32(tail + tailSize - 8, static_cast<std::uint32_t>(bits));
  StoreLe32(tail + tailSize - 4, static_cast<std::uint32_t>(bits >> 32));
  ProcessBlocks(state_, tail, tailSize / kBlockSize);

  for (std::size_t i = 0; i < 4; ++i) StoreLe32(out + 4 * i, state_[i]);
  reset();
}

std::string Md5::hexDigest() {
  unsigned char digest[kDigestSize];
  finish(digest);
  return DigestText(digest);
}

std::string DigestText(const unsigned char digest[Md5::kDigestSize]) {
  char text[33];
  WriteDigestText(digest, text);
  return std::string(text, 32);
}

bool BufferDigest(const void* bytes, std::int32_t length, char out[33]) {
  Md5 md5;
  if (length > 0) md5.update(bytes, static_cast<std::size_t>(length));
  unsigned char digest[Md5::kDigestSize];
  md5.finish(digest);
  WriteDigestText(digest, out);
  return true;
}

std::string Md5Of(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hexDigest();
}

}  // namespace kro
