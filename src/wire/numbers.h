// Number conversions of command texts and replies, always in the classic locale: decimal
// digits, "-" for negatives, "." as decimal point, no digit grouping. None of them looks at
// the process locale, which the host (and some file operations) may have changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kro {

// The standard atoi reading: leading blanks, an optional sign, then digits up to the first
// other character; 0 when there are no digits. Values beyond the 32-bit range saturate
// (where atoi itself would be undefined).
std::int32_t AtoiClassic(std::string_view text);

// Plain decimal digits of an unsigned 64-bit number: true when the whole text is digits
// (at least one) and fits.
bool ParseUnsigned64(std::string_view text, std::uint64_t& value);

// The standard atof reading, by which global variable values are read: leading
// blanks, an optional sign, then the longest prefix that is a decimal float, a hexadecimal
// float ("0x" and hex digits, an optional "p" exponent) or an "inf", "infinity" or "nan"
// word (any case, "nan" with an optional "(...)"); whatever follows is ignored. 0 when no
// number starts the text. A value beyond the double range gives an infinity of its sign, one
// too small for it a zero of its sign.
double AtofClassic(std::string_view text);

// One decimal floating-point number filling the whole text: an optional sign, digits with an
// optional ".", an optional exponent, or an "inf", "infinity" or "nan" word (any case). No
// blanks, no hexadecimal form, nothing before or after it. A value too small for a double
// reads as that double (a subnormal or a zero of its sign); one too large for it is refused.
// On false `value` is untouched.
bool ParseDoubleStrict(std::string_view text, double& value);

// The "%.17g" text of `value`: the shorter of fixed and exponent notation with 17
// significant digits, so that it reads back as the same double; "nan" and "inf" for the
// special values, each with "-" when the sign bit is set.
std::string FormatDouble17(double value);

}  // namespace kro
