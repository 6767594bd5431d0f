// Command exchanges on a link's command channel, and the preconditions commands test first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "wire/reply.h"

namespace kro {

// One exchange: the send lock held under its ticket, and the command connection that was up
// when it began, pinned. Everything a command, a query or a transfer writes and reads on the
// command channel goes through one. It keeps to its connection: if the link is closed and
// opened again meanwhile (a connect seizes the lock), its reads and writes fail on its own,
// closed connection instead of reading the new link's replies, and its failure does not
// mark the new link down. Its destructor ends it, on every path, so no caller has to
// remember to free the lock; a ticket that a connect has made stale frees nothing.
class Exchange {
 public:
  // Takes the send lock, waiting at most the link's send-lock wait (1000 ms unless its
  // options say otherwise), and pins the present command connection.
  // Refused with KRO_E_SEND_LOCK_BUSY when the lock is not obtained, and with
  // KRO_E_COMMUNICATION, as a send on a closed channel fails, while a connect is still
  // setting the channel up: its greeting and settings come first. A refused exchange holds
  // nothing and marks nothing down.
  static Exchange Begin(LinkState& link);
  // The connect's own exchange: seizes the lock, whoever holds it, and keeps it across the
  // connect's setting exchanges, each of which must be done by `deadline`: a controller that
  // greets and then falls silent fails its read (the link marked down) instead of holding the
  // connect for ever. It runs the command channel's event loop, as the connect does.
  static Exchange BeginConnecting(LinkState& link, std::chrono::steady_clock::time_point deadline);

  Exchange(Exchange&& other) noexcept;
  Exchange& operator=(Exchange&&) = delete;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { end(); }

  // KRO_OK for an open exchange, else why it did not begin.
  Result refusal() const { return refusal_; }
  explicit operator bool() const { return refusal_ == KRO_OK; }

  // Writes bytes as they are (a frame, a file's raw bytes after its header).
  // KRO_E_COMMUNICATION when the write fails, which marks the link down; after that every
  // operation of this exchange fails at once.
  Result write(std::string_view bytes);
  // Frames `text` (header and text in one buffer) and writes it with one write.
  Result send(std::string_view text);
  // Reads exactly `n` raw bytes (content that answers a command without a frame).
  // KRO_E_COMMUNICATION in state 0 (nothing read) or when the read fails (link marked down).
  Result read(std::size_t n, char* into);
  // Reads exactly one message, files it in the reply table and takes out the oldest record
  // named `name` (exact, case-sensitive). KRO_E_COMMUNICATION in state 0 without reading, on
  // a read failure (link marked down), on an empty message or one starting with "|" (nothing
  // filed), and when no record bears the name (the message read stays filed for a later
  // wait).
  Result waitReply(std::string_view name, ReplyRecord& reply);
  // send, then waitReply.
  Result request(std::string_view text, std::string_view replyName, ReplyRecord& reply);

  // Frees the send lock (if this exchange still holds it) and lets go of the connection.
  void end();

 private:
  // A refused exchange.
  Exchange(LinkState& link, Result refusal) : link_(&link), refusal_(refusal) {}
  // An open one under `ticket`: the lifetime is read before the connection is pinned, so an
  // exchange never speaks for a later lifetime than the connection it holds.
  Exchange(LinkState& link, SendLock::Ticket ticket)
      : link_(&link),
        refusal_(KRO_OK),
        ticket_(ticket),
        lifetime_(link.lifetime()),
        connection_(link.commandChannel().pin()) {}
  Result fail();

  LinkState* link_;
  Result refusal_;
  SendLock::Ticket ticket_ = 0;
  LinkState::Lifetime lifetime_ = 0;
  std::optional<TcpChannel::Connection> connection_;
};

// The connection-state tests the commands make before they send.
enum class StateRule {
  kNotZero,    // refuse state 0 only
  kConnected,  // require state 1
};

// The lock and state preconditions, in their fixed order: the lock flag first (when the
// command is refused while the controller is locked), then the connection state.
Result CheckPreconditions(const LinkState& link, StateRule state, bool refusedWhileLocked = false);

// One exchange of `text` for the reply named `replyName`: 0 with `reply` filled; why the
// exchange did not begin; KRO_E_COMMUNICATION when the send fails or no such reply comes.
Result ExchangeForReply(LinkState& link, std::string_view text, std::string_view replyName, ReplyRecord& reply);

// An exchange whose reply body is the result code, nothing else.
Result ExchangeForCode(LinkState& link, std::string_view text, std::string_view replyName);
Result ExchangeForCode(Exchange& exchange, std::string_view text, std::string_view replyName);

// An exchange whose reply body has fields: KRO_E_COMMUNICATION when it has fewer than
// `minFields`. On 0 the caller reads the code and the data from `reply`.
Result ExchangeForFields(LinkState& link, std::string_view text, std::string_view replyName, std::size_t minFields,
                         FieldReply& reply);
Result ExchangeForFields(Exchange& exchange, std::string_view text, std::string_view replyName,
                         std::size_t minFields, FieldReply& reply);

}  // namespace kro
