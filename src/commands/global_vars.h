// Runs of consecutive global variables of the controller's program memory.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/result_codes.h"

namespace kro {

// How the values of a variable type lie in the caller's array.
enum class GlobalElement : std::uint8_t {
  kNone,    // a type the library does not convert: no element is read or written
  kDouble,  // types 0, 1, 4, 5: 8-byte doubles, on the wire as "%.17g" text, read with atof
  kByte,    // types 2, 3: one byte, on the wire as a signed 8-bit decimal, read with atoi
};
GlobalElement ElementOf(std::uint32_t varType);

// Reads `count` variables of `varType` from number `start` into `values` (refuses state 0;
// then a null `values` is KRO_E_INVALID_ARGUMENT where elements are to be written). The reply
// carries the values in one field separated by ","; another number of them than `count` is
// KRO_E_VALUE_COUNT. `values` is written only when the whole call succeeds.
Result GetGlobalVars(LinkState& link, std::uint32_t varType, std::int32_t start, std::uint32_t count, void* values);

// Writes `count` variables of `varType` from number `start`, one value a field (needs state 1,
// refused while the controller is locked; then a null `values` where elements are to be read
// is KRO_E_INVALID_ARGUMENT). Returns the controller's code.
Result SetGlobalVars(LinkState& link, std::uint32_t varType, std::uint32_t start, std::uint32_t count, const void* values);

}  // namespace kro
