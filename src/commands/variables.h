// Variables described by binary records, axis positions and free command texts. Unlike the
// other commands these test no connection state: on a closed link the send or the reply
// wait fails. Their pointer checks therefore come first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"
#include "wire/descriptor.h"

namespace kro {

// The library sends each variable descriptor unchanged and writes only its status code.
// Sends the `count` descriptors raw after "GetVariables|count|" and writes each one's status
// code from the reply (";"-separated in the second field; another number of them than
// `count` is KRO_E_STATUS_COUNT with no descriptor changed), then the data block of the
// third field into `data` by the caller-buffer rules (a block too large for it changes no
// descriptor either). `count` must be below 2^31 (else KRO_E_INVALID_ARGUMENT); `descriptors`
// may be null only when `count` is 0.
Result GetVariables(LinkState& link, void* descriptors, std::uint32_t count, const CallerBuffer& data);

// Two position values for each of the `count` axes, converted strictly; the first field that
// is not a number ends the call with KRO_E_MALFORMED_NUMBER, keeping the values stored before
// it. The arrays may be null only when `count` is 0.
Result GetAxesPosInfo(LinkState& link, const std::uint32_t* axes, double* firstValues, double* secondValues, std::uint32_t count);

// Sends "Command|" and `commandText` unchanged (no separator after it) and copies the second
// field of the reply into `reply` by the caller-buffer rules; an answer that does not fit is
// held for the retry, so the command is not sent again.
Result SendFreeCommand(LinkState& link, const char* commandText, const CallerBuffer& reply);

}  // namespace kro
