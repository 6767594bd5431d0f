// The two hexadecimal conversions of the wire protocol: frame lengths, sizes in file headers
// and every result code in a reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kro {

// Eight upper-case hexadecimal digits, most significant first, zero-padded.
std::string ToHex8(std::uint32_t value);
void ToHex8(std::uint32_t value, char out[8]);

// Reads `text` up to its first NUL as a hexadecimal number, the controller's way: each
// character is a digit value (0-9, A-F, a-f), and anything else counts as a digit with all 32
// bits set. Digit i of n is shifted left by 4*(n-1-i) modulo 32 and the values are OR-ed.
// So up to 8 digits read normally, a stray character sets every bit from its own position
// upward (a trailing "|" after a code reads as 0xFFFFFFFF, never as success), and in a
// 9-digit text the first digit wraps round into the lowest position.
std::uint32_t ParseHex(std::string_view text);

}  // namespace kro
