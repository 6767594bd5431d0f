// The number readers of reply bodies, against the C library's own conversions in the
// classic locale: whatever text the controller sends, ours read it exactly as strtod and
// strtol would, and a double written for the wire reads back as itself.
#include <cerrno>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wire/numbers.h"

namespace {
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool classic = std::setlocale(LC_ALL, "C") != nullptr;
  (void)classic;
  const std::string text(reinterpret_cast<const char*>(data), size);  // strtod stops at a NUL too

  if (!SameDouble(kro::AtofClassic(text), std::strtod(text.c_str(), nullptr))) __builtin_trap();

  errno = 0;
  long wide = std::strtol(text.c_str(), nullptr, 10);
  if (wide > INT_MAX) wide = INT_MAX;
  if (wide < INT_MIN) wide = INT_MIN;
  if (kro::AtoiClassic(text) != static_cast<std::int32_t>(wide)) __builtin_trap();

  double strict = 0;
  if (kro::ParseDoubleStrict(text, strict)) {
    char* end = nullptr;
    const double reference = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !SameDouble(strict, reference)) __builtin_trap();
  }

  if (size == sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    const std::string written = kro::FormatDouble17(value);
    if (!SameDouble(kro::AtofClassic(written), value)) __builtin_trap();
  }
  return 0;
}
