// Command exchanges on the command channel: sending commands and waiting for their replies.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "link/link_state.h"
#include "link/result_codes.h"

namespace kro {

// An exchange runs from taking the send lock to releasing it, on one host thread. It keeps
// to the command connection that was up when it began: if the link is closed and opened
// again meanwhile (another thread's connect forces the lock free), the old exchange's reads
// and writes fail on its own, closed connection instead of reading the new link's replies,
// and its failure no longer marks the new link down.

// Takes the send lock (waiting at most 1000 ms) and pins the present command connection for
// this thread's exchange. KRO_E_SEND_LOCK_BUSY when the lock is not obtained.
Result BeginExchange();
// Writes or reads through the exchange's connection; throws LinkError.
void ExchangeWrite(std::string_view bytes);
void ExchangeReadInto(std::size_t n, char* into);
// A read or write of the exchange failed: the link is down, unless a later connect has
// already replaced it.
void ExchangeFailed();
// Ends this thread's exchange and frees the send lock, unless a forced release has already
// handed it on.
void EndExchange();

// Frames `text` (header and text in one buffer), begins an exchange and writes the frame
// with one write. Returns 0 with the exchange still open: the caller must end it
// (WaitReply, ReceiveContent or EndExchange); KRO_E_SEND_LOCK_BUSY with nothing written;
// KRO_E_COMMUNICATION when the write fails, which sets the connection state to 0 and ends
// the exchange. The connection state is not tested: callers test it before they send.
Result SendCommand(std::string_view text);

// Reads exactly one message from the command channel, files it in the reply table and takes
// out the oldest record named `name` (exact, case-sensitive). The exchange has ended when it
// returns, on every path. Fails (nullopt) in state 0 without reading, on a read failure
// (which sets the state to 0), on an empty message or one starting with "|" (nothing filed),
// and when no record bears the name (the message read stays filed for a later wait).
std::optional<ReplyRecord> WaitReply(std::string_view name);

// Ends this thread's exchange when it goes out of scope, whichever way the scope is left.
struct ExchangeScope {
  ExchangeScope() = default;
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;
  ~ExchangeScope() { EndExchange(); }
};

}  // namespace kro
