// Controller settings ("items") and blocks of motion data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"

namespace kro {

class Exchange;

// Reads item `item` into the caller's buffer by its rules (caller_buffers.h); the length is 0
// unless the read succeeds or the buffer is too small. Checks in order: state 0, a null
// pointer (KRO_E_INVALID_ARGUMENT). The local items 3, 7, 8 (emptied by a read that fits), 32
// and 33 come from the link's own state, every other item from the controller with
// GetVeskInfo (its reply held for the retry when the value does not fit).
Result GetCtrInfo(LinkState& link, std::int32_t item, std::int32_t subIndex, const CallerBuffer& value);

// Writes item `item` with the first `length` bytes of `value` (up to a NUL; null is empty):
// item 3 sets the connection state locally (0, 1 or 2, else KRO_E_INVALID_ARGUMENT); every
// other item goes to the controller with SetVeskInfo, without any state test of its own.
Result SetCtrInfo(LinkState& link, std::int32_t item, const char* value, std::uint32_t length);

// A controller item read or written on an open exchange, as a connect does with its settings.
// On failure `value` is left as it was.
Result ReadSetting(Exchange& exchange, std::int32_t item, std::int32_t subIndex, std::string& value);
Result WriteSetting(Exchange& exchange, std::int32_t item, std::string_view value);

// Reads the motion data block (group, index) into `data` by the caller-buffer rules (refuses
// state 0; then a null `data` is KRO_E_INVALID_ARGUMENT). The data is the reply body after the
// 8-digit code and one separator; a zero code with no data after it gives an empty block and
// writes nothing.
Result GetMotionInfo(LinkState& link, std::uint32_t group, std::int32_t index, const CallerBuffer& data);

// Writes `length` raw bytes from `data` as motion data block (group, index). Refuses state 0;
// then a negative length, or a null `data` with a positive one, is KRO_E_INVALID_ARGUMENT.
Result SetMotionInfo(LinkState& link, std::uint32_t group, std::uint32_t index, const char* data, std::int32_t length);

}  // namespace kro
