// CalculateCRC: the CRC-32 of a file's bytes, as zlib computes it.
#include <vector>

#include <zlib.h>

#include "files.h"
#include "operations.h"

namespace qel {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

bool FileCrc(const char* path, char* digest) {
  if (path == nullptr || digest == nullptr) return false;
  const File in = OpenForReading(PathOf(path));
  if (!in) return false;
  std::vector<unsigned char> piece(kPieceBytes);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const std::size_t n = ReadUpTo(in.get(), piece.data(), piece.size());
    crc = crc32(crc, piece.data(), static_cast<uInt>(n));
    if (n < piece.size()) break;
  }
  // A directory opens on some systems and fails only when read.
  if (std::ferror(in.get()) != 0) return false;
  // Always all eight digits: callers compare digests as texts, and a CRC whose top digits are
  // zero must not come out shorter.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) digest[i] = kDigits[(crc >> (28 - 4 * i)) & 0xFu];
  digest[8] = '\0';
  return true;
}

}  // namespace qel
