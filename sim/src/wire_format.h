// Numbers as the simulator writes and reads them on the wire and in program output: always in
// the classic form (digits, "-", "." as decimal point, no grouping), whatever the process
// locale is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kro::sim {

// A whole number below 10^15 in magnitude as plain digits (3, -12); any other finite value as
// the shortest text that reads back to the same double (12.5, 0.30000000000000004, 1e+300);
// "nan", "inf" and "-inf" for the rest.
std::string FormatNumber(double value);

// Plain decimal digits, "-" for negatives.
std::string FormatInteger(std::int64_t value);

// The whole of `text` as a signed decimal integer; false for anything else (blanks, a sign
// alone, trailing characters, overflow).
bool ParseInteger(std::string_view text, std::int64_t& value);

// The whole of `text` as a decimal floating-point number, with an optional sign; "nan", "inf"
// and "infinity" (any case) included. False for anything else.
bool ParseNumber(std::string_view text, double& value);

// True when `text` is exactly 32 lowercase hexadecimal digits, the form of every digest.
bool IsDigestText(std::string_view text);

}  // namespace kro::sim
