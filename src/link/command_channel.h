// Sending commands and waiting for their replies on the command channel.
#pragma once

#include <optional>
#include <string_view>

#include "link/link_state.h"
#include "link/result_codes.h"

namespace kro {

// Frames `text` (header and text in one buffer), takes the send lock (waiting at most
// 1000 ms) and writes the frame with one write. Returns 0 with the send lock held by the
// caller's exchange, which must end it (WaitReply, ReceiveContent or an explicit release);
// KRO_E_SEND_LOCK_BUSY with nothing written; KRO_E_COMMUNICATION when the write fails, which
// sets the connection state to 0 and frees the lock. The connection state is not tested:
// callers test it before they send.
Result SendCommand(std::string_view text);

// Reads exactly one message from the command channel, files it in the reply table and takes
// out the oldest record named `name` (exact, case-sensitive). The send lock is free when it
// returns, on every path. Fails (nullopt) in state 0 without reading, on a read failure
// (which sets the state to 0), on an empty message or one starting with "|" (nothing filed),
// and when no record bears the name (the message read stays filed for a later wait).
std::optional<ReplyRecord> WaitReply(std::string_view name);

}  // namespace kro
