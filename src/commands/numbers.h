// Number conversions of command texts and replies, always in the classic locale: decimal
// digits, "-" for negatives, "." as decimal point, no digit grouping.
#pragma once

#include <cstdint>
#include <string_view>

namespace kro {

// The standard atoi reading: leading blanks, an optional sign, then digits up to the first
// other character; 0 when there are no digits. Values beyond the 32-bit range saturate
// (where atoi itself would be undefined).
std::int32_t AtoiClassic(std::string_view text);

// Plain decimal digits of an unsigned 64-bit number: true when the whole text is digits
// (at least one) and fits.
bool ParseUnsigned64(std::string_view text, std::uint64_t& value);

}  // namespace kro
