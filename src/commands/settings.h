// Controller settings ("items") and blocks of motion data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/result_codes.h"

namespace kro {

// Reads item `item`: the local items 3, 7, 8 (emptied by the read), 32 and 33 from the
// library's own state, every other item from the controller with GetVeskInfo. Refuses
// state 0. On failure `value` is left as it was.
Result GetCtrInfo(std::int32_t item, std::int32_t subIndex, std::string& value);

// Writes item `item` with `value`: item 3 sets the connection state locally (0, 1 or 2, else
// KRO_E_INVALID_ARGUMENT); every other item goes to the controller with SetVeskInfo, without
// any state test of its own.
Result SetCtrInfo(std::int32_t item, std::string_view value);

// Reads the motion data block (group, index). The data is the reply body after the 8-digit
// code and one separator; a zero code with no data after it gives an empty block.
Result GetMotionInfo(std::uint32_t group, std::int32_t index, std::string& data);

// Writes the raw bytes `data` as motion data block (group, index).
Result SetMotionInfo(std::uint32_t group, std::uint32_t index, std::string_view data);

}  // namespace kro
