// Runs of consecutive global variables of the controller's program memory.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"

namespace kro {

// How the values of a variable type lie in the caller's array.
enum class GlobalElement : std::uint8_t {
  kNone,    // a type the library does not convert: no element is read or written
  kDouble,  // types 0, 1, 4, 5: 8-byte doubles, written with FormatDouble17, read with AtofClassic
  kByte,    // types 2, 3: one byte, written as a signed 8-bit decimal, read with AtoiClassic
};
// Both go through the classic-locale conversions of wire/numbers.h, never the C library's: a
// double as 17 significant digits, so that it reads back as the same double, a byte as its low
// 8 bits.
GlobalElement ElementOf(std::uint32_t varType);

// Reads `count` variables of `varType` from number `start` into `values` (refuses state 0;
// then a null `values` is KRO_E_INVALID_ARGUMENT where elements are to be written). The reply
// carries the values in one field separated by ","; another number of them than `count` is
// KRO_E_VALUE_COUNT. `values` is written only when the whole call succeeds.
//
// The caller's array, its capacity in bytes and the out-parameter for the bytes the values
// take: the count times 8 for doubles, times 1 for bytes, 0 for a type without elements.
// Where the caller passes no capacity (kUnlimited) there is no length either, and nothing is
// checked. Otherwise the length is needed; when the values need more room than `capacity`,
// nothing is sent and the result is KRO_E_BUFFER_TOO_SMALL; a null array with capacity 0 asks
// for the room alone; a count whose room exceeds 2^32 - 1 bytes is KRO_E_INVALID_ARGUMENT.
struct GlobalValues {
  void* values;
  std::size_t capacity = CallerBuffer::kUnlimited;
  std::uint32_t* length = nullptr;
};
std::size_t ElementSize(GlobalElement element);
Result GetGlobalVars(LinkState& link, std::uint32_t varType, std::int32_t start, std::uint32_t count,
                     const GlobalValues& out);

// Writes `count` variables of `varType` from number `start`, one value a field (needs state 1,
// refused while the controller is locked; then a null `values` where elements are to be read
// is KRO_E_INVALID_ARGUMENT). Returns the controller's code.
Result SetGlobalVars(LinkState& link, std::uint32_t varType, std::uint32_t start, std::uint32_t count, const void* values);

}  // namespace kro
