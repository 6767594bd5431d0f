// Limits the wire itself sets.
#pragma once

#include <cstdint>

namespace kro {

// File sizes travel as signed 32-bit numbers: a file of 2 GB or more cannot be digested for a
// transfer, nor announced in a file-send header.
inline constexpr std::int64_t kLargestFileSize = 0x7fffffff;

}  // namespace kro
