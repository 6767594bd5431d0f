/*
 * Holds the global arrays, one per type and stored as bytes or doubles, and converts runs of them
 * to and from wire texts. Both read and write pass validRun before touching an array. saveInitial
 * sets aside a copy of all current values, which restoreInitial later puts back.
 */
#include "globals.h"

#include <algorithm>

#include "wire_format.h"

namespace kro::sim {

Globals::Globals() {
  for (int type = 0; type < kTypes; ++type) {
    if (isByteType(type)) {
      bytes_[static_cast<std::size_t>(type)].assign(kSize, 0);
    } else {
      doubles_[static_cast<std::size_t>(type)].assign(kSize, 0.0);
    }
  }
  // Gives restoreInitial full-size zeroed arrays to return to before any later save.
  saveInitial();
}

bool Globals::validRun(std::int64_t type, std::int64_t start, std::int64_t count) {
  // Compares count with the room left, since start + count could overflow. An empty run is valid
  // even at start == kSize.
  return type >= 0 && type < kTypes && start >= 0 && count >= 0 && start <= kSize && count <= kSize - start;
}

Code Globals::read(std::int64_t type, std::int64_t start, std::int64_t count, std::vector<std::string>& texts) const {
  if (!validRun(type, start, count)) return kBadArgument;
  texts.clear();
  const auto t = static_cast<std::size_t>(type);
  for (std::int64_t i = start; i < start + count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (type == 2) {
      texts.push_back(FormatInteger(bytes_[t][at]));
    } else if (type == 3) {
      // Type 3 reads its bytes as signed: a stored 200 gives -56, where type 2 gives 200.
      texts.push_back(FormatInteger(static_cast<std::int8_t>(bytes_[t][at])));
    } else {
      texts.push_back(FormatNumber(doubles_[t][at]));
    }
  }
  return kOk;
}

Code Globals::write(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts) {
  const auto count = static_cast<std::int64_t>(texts.size());
  if (!validRun(type, start, count)) return kBadArgument;
  const auto t = static_cast<std::size_t>(type);
  if (isByteType(static_cast<int>(type))) {
    // Every text is parsed before anything is copied, so one bad text leaves the whole run
    // unchanged.
    std::vector<std::uint8_t> values;
    for (std::string_view text : texts) {
      std::int64_t v = 0;
      // Signed and unsigned spellings are both accepted: -1 and 255 store the same byte.
      if (!ParseInteger(text, v) || v < -128 || v > 255) return kBadArgument;
      values.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    std::copy(values.begin(), values.end(), bytes_[t].begin() + start);
  } else {
    std::vector<double> values;
    for (std::string_view text : texts) {
      double v = 0;
      if (!ParseNumber(text, v)) return kBadArgument;
      values.push_back(v);
    }
    std::copy(values.begin(), values.end(), doubles_[t].begin() + start);
  }
  return kOk;
}

void Globals::saveInitial() {
  initialDoubles_ = doubles_;
  initialBytes_ = bytes_;
}

void Globals::restoreInitial() {
  doubles_ = initialDoubles_;
  bytes_ = initialBytes_;
}

}  // namespace kro::sim
