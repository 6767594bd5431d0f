// Splitting texts at a separator, with empty fields kept: a text with k separators gives
// k + 1 fields, so "a||b" is three fields and "" is one empty field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kro {

std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator);

// The text without any "," (the controller may group digits in ports, sizes and totals).
std::string WithoutCommas(std::string_view text);

// The size text of "LoadFileContext", as both sides of the link read it: an optional sign,
// then decimal digits only, as an unsigned 32-bit number that a leading "-" negates modulo
// 2^32. The controller sends exactly that many bytes and the host reads them, so the two
// readings must agree; a value beyond 32 bits is refused rather than cut.
bool ParseContentSize(std::string_view text, std::uint32_t& size);

}  // namespace kro
