/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * process locale. The formatters write into a stack buffer larger than their longest result, so
 * they copy out the written part without testing for an error. The parsers must consume the whole
 * text and assign their output argument only on success, so a caller's earlier value survives a
 * refusal.
 */
#include "wire_format.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "files/md5.h"

namespace kro::sim {

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  std::to_chars_result written;
  // The magnitude test comes before the cast, so the value is sure to fit a long long: 3.0 prints
  // as 3, while 2e15 fails the test and prints as 2e+15.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    written = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
  } else {
    written = std::to_chars(text, text + sizeof text, value);
  }
  return std::string(text, written.ptr);
}

std::string FormatInteger(std::int64_t value) {
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

bool ParseInteger(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  std::int64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

bool ParseNumber(std::string_view text, double& value) {
  // from_chars accepts a leading minus but no plus, so one plus is dropped here and "+2.5" reads
  // as 2.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  double parsed = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  // Out-of-range values are refused rather than saturated: a host that sends 1e999 made a
  // mistake the controller should report.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

bool IsDigestText(std::string_view text) {
  // Two hexadecimal digits for each digest byte.
  if (text.size() != 2 * Md5::kDigestSize) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kro::sim
