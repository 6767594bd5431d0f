#include "wire/numbers.h"

#include <charconv>
#include <limits>

namespace kro {

namespace {

bool IsCBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// For a number that from_chars found beyond the double range: true when it is too large,
// false when too small. Out of range means at least 2^1024 or below 2^-1074, so the position
// of the leading significant digit against the point, moved by the exponent, tells the two
// apart even when only estimated to a few bits.
bool BeyondMaximum(std::string_view number, bool hex) {
  const int bitsPerDigit = hex ? 4 : 1;  // a decimal digit is counted as one power of ten
  std::int64_t magnitude = 0;             // position of the leading digit, in digits
  bool significant = false, fraction = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.' && !fraction) {
      fraction = true;
      continue;
    }
    if (!(hex ? IsHexDigit(c) : IsDigit(c))) break;
    if (!significant && c != '0') {
      significant = true;
      magnitude = fraction ? magnitude - 1 : 0;
    } else if (!significant && fraction) {
      --magnitude;
    } else if (significant && !fraction) {
      ++magnitude;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (hex ? (number[i] == 'p' || number[i] == 'P') : (number[i] == 'e' || number[i] == 'E'))) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size() && IsDigit(number[i]); ++i) {
      if (exponent < (std::int64_t{1} << 40)) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude * bitsPerDigit + exponent >= 0;
}

// Where a hexadecimal float (after its "0x") ends: hex digits, an optional "." and more, and
// a "p" exponent only when a sign at most and then a digit follow it. from_chars is handed no
// more than that, since the standard library of GCC 12 also reads an exponent with two signs
// ("p+-3") that strtod stops before.
const char* HexFloatEnd(const char* p, const char* last) {
  while (p < last && IsHexDigit(*p)) ++p;
  if (p < last && *p == '.') {
    ++p;
    while (p < last && IsHexDigit(*p)) ++p;
  }
  if (p < last && (*p == 'p' || *p == 'P')) {
    const char* q = p + 1;
    if (q < last && (*q == '+' || *q == '-')) ++q;
    if (q < last && IsDigit(*q)) {
      while (q < last && IsDigit(*q)) ++q;
      return q;
    }
  }
  return p;
}

struct UnsignedFloat {
  bool found = false;     // a number starts the text
  bool overflow = false;  // it lies beyond the double range (value is then infinity)
  double value = 0.0;
  std::size_t used = 0;   // characters it takes
};

// The longest prefix of `text` that is an unsigned float: decimal, an infinity or NaN word,
// and with `allowHex` the hexadecimal form after "0x".
UnsignedFloat ReadUnsignedFloat(std::string_view text, bool allowHex) {
  UnsignedFloat result;
  // from_chars would take a second sign; the caller has taken the only one allowed.
  if (text.empty() || text.front() == '+' || text.front() == '-') return result;

  std::size_t skip = 0;
  auto format = std::chars_format::general;
  if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      (IsHexDigit(text[2]) || (text[2] == '.' && text.size() > 3 && IsHexDigit(text[3])))) {
    skip = 2;
    format = std::chars_format::hex;
  }
  // Without hex digits after it, "0x" reads as the number 0 followed by other text.
  const char* first = text.data() + skip;
  const char* last = skip != 0 ? HexFloatEnd(text.data() + skip, text.data() + text.size()) : text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, result.value, format);
  if (error == std::errc::invalid_argument) return result;
  result.found = true;
  result.used = static_cast<std::size_t>(end - text.data());
  if (error == std::errc::result_out_of_range) {
    result.overflow = BeyondMaximum(std::string_view(first, static_cast<std::size_t>(end - first)), skip != 0);
    result.value = result.overflow ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return result;
}

}  // namespace

std::int32_t AtoiClassic(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value >= kLimit ? kLimit - 1 : value);
}

bool ParseUnsigned64(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  std::uint64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

double AtofClassic(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const UnsignedFloat number = ReadUnsignedFloat(text.substr(i), true);
  if (!number.found) return 0.0;
  return negative ? -number.value : number.value;
}

bool ParseDoubleStrict(std::string_view text, double& value) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[i++] == '-';
  const UnsignedFloat number = ReadUnsignedFloat(text.substr(i), false);
  if (!number.found || number.overflow || i + number.used != text.size()) return false;
  value = negative ? -number.value : number.value;
  return true;
}

std::string FormatDouble17(double value) {
  // The longest text is a sign, 17 digits, a point and a four-character exponent.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr;
  return std::string(text, end);
}

}  // namespace kro
