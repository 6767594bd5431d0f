/*
 * Converts 32-bit values to eight-digit hexadecimal text and back, most significant digit first.
 */
#include "wire/hex.h"

namespace kro {

// Fills from the last digit back, so small values get leading zeros: 26 gives "0000001A". No NUL
// is written.
void ToHex8(std::uint32_t value, char out[8]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xFu];
    value >>= 4;
  }
}

std::string ToHex8(std::uint32_t value) {
  std::string text(8, '0');
  ToHex8(value, text.data());
  return text;
}

std::uint32_t ParseHex(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const std::size_t n = text.size();
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      d = 0xFFFFFFFFu;
    }
    // For "1F" the shifts are 4 and 0, giving 0x10 | 0xF = 31. The modulo keeps the shift below
    // 32, from where it would be undefined.
    const unsigned shift = static_cast<unsigned>((4 * (n - 1 - i)) % 32);
    value |= d << shift;
  }
  return value;
}

}  // namespace kro
