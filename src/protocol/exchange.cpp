#include "protocol/exchange.h"

#include <utility>

#include "link/failure_detail.h"
#include "link/link_error.h"
#include "wire/frame.h"

namespace kro {

Exchange Exchange::Begin(LinkState& link) {
  // A reply held for this thread's retry answers only its very next call.
  link.heldReplies().drop();
  SendLock::Ticket ticket = 0;
  if (!link.sendLock().acquire(&ticket, link.options().sendLockWait)) return Exchange(link, KRO_E_SEND_LOCK_BUSY);
  Exchange exchange(link, ticket);
  // Tested after the pin: a connect marks itself before it replaces the channel's socket, so
  // an exchange that sees no connect here has pinned the connection of the link before it,
  // which that connect closes, and never the half-open new one. A whole connect may also have
  // run between taking the lock and the pin: it seized the lock (this ticket is stale, and the
  // lock may since have gone to another exchange) and the connection pinned is the new link's.
  // Going on would put two exchanges on one connection, each reading the other's replies.
  if (link.connecting() || !link.sendLock().holds(ticket)) {
    exchange.end();
    exchange.refusal_ = KRO_E_COMMUNICATION;
  }
  return exchange;
}

Exchange Exchange::BeginConnecting(LinkState& link, std::chrono::steady_clock::time_point deadline) {
  Exchange exchange(link, link.sendLock().seize());
  exchange.connection_->bound(deadline);
  return exchange;
}

Exchange::Exchange(Exchange&& other) noexcept
    : link_(other.link_),
      refusal_(other.refusal_),
      ticket_(other.ticket_),
      lifetime_(other.lifetime_),
      connection_(std::move(other.connection_)) {
  other.connection_.reset();
  other.refusal_ = KRO_E_COMMUNICATION;
}

void Exchange::end() {
  if (!connection_) return;
  connection_.reset();
  link_->sendLock().release(ticket_);
}

Result Exchange::fail() {
  link_->markDown(lifetime_);
  end();
  return KRO_E_COMMUNICATION;
}

Result Exchange::write(std::string_view bytes) {
  if (!connection_) return KRO_E_COMMUNICATION;
  try {
    connection_->write(bytes);
  } catch (const LinkError& e) {
    NoteFailure(e.what());
    return fail();
  }
  return KRO_OK;
}

Result Exchange::send(std::string_view text) { return write(Frame(text)); }

Result Exchange::read(std::size_t n, char* into) {
  if (!connection_ || link_->state() == 0) return KRO_E_COMMUNICATION;
  try {
    connection_->readInto(n, into);
  } catch (const LinkError& e) {
    NoteFailure(e.what());
    return fail();
  }
  return KRO_OK;
}

Result Exchange::waitReply(std::string_view name, ReplyRecord& reply) {
  if (!connection_ || link_->state() == 0) return KRO_E_COMMUNICATION;
  // Read into the link's kept buffer, so that replies of the same size find their heap where
  // the last one left it; the record copies what it keeps out of it. A reply beyond the
  // buffer's bound is made the record's own text instead, where it is held once, as before.
  std::string payload = link_->lendReadBuffer();
  try {
    ReadMessageInto(*connection_, payload);
  } catch (const std::exception& e) {
    NoteFailure(e.what());
    // A read failure, or a frame too large to hold: the rest of the stream cannot be read
    // in step, so the link is lost either way.
    return fail();
  }
  std::optional<ReplyRecord> record;
  if (payload.capacity() <= LinkState::kKeptReadCapacity) {
    record = ReplyOf(payload);
    link_->giveBackReadBuffer(std::move(payload));
  } else {
    record = ParseReply(std::move(payload));
  }
  if (!record) return KRO_E_COMMUNICATION;
  // The table belongs to the lifetime this exchange began in. A connect that has seized the
  // lock since lets this exchange run on beside the new link's own: a reply read from the old
  // connection must not be filed among the new link's replies, nor take one of them.
  std::optional<ReplyRecord> taken;
  const bool present = link_->ifPresent(lifetime_, [&] {
    ReplyTable& table = link_->replies();
    table.file(std::move(*record));
    taken = table.take(name);
  });
  if (!present || !taken) return KRO_E_COMMUNICATION;
  reply = std::move(*taken);
  return KRO_OK;
}

Result Exchange::request(std::string_view text, std::string_view replyName, ReplyRecord& reply) {
  if (const Result r = send(text); r != KRO_OK) return r;
  return waitReply(replyName, reply);
}

Result CheckPreconditions(const LinkState& link, StateRule state, bool refusedWhileLocked) {
  if (refusedWhileLocked && link.lockFlag() == 1) return KRO_E_LOCKED;
  const std::int32_t now = link.state();
  if (state == StateRule::kNotZero && now == 0) return KRO_E_NOT_CONNECTED;
  if (state == StateRule::kConnected && now != 1) return KRO_E_NOT_CONNECTED;
  return KRO_OK;
}

Result ExchangeForReply(LinkState& link, std::string_view text, std::string_view replyName, ReplyRecord& reply) {
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return exchange.request(text, replyName, reply);
}

Result ExchangeForCode(Exchange& exchange, std::string_view text, std::string_view replyName) {
  ReplyRecord reply;
  if (const Result r = exchange.request(text, replyName, reply); r != KRO_OK) return r;
  return CodeOf(reply.body);
}

Result ExchangeForCode(LinkState& link, std::string_view text, std::string_view replyName) {
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return ExchangeForCode(exchange, text, replyName);
}

Result ExchangeForFields(Exchange& exchange, std::string_view text, std::string_view replyName,
                         std::size_t minFields, FieldReply& reply) {
  ReplyRecord record;
  if (const Result r = exchange.request(text, replyName, record); r != KRO_OK) return r;
  reply = FieldReply(std::move(record.body));
  return reply.hasAtLeast(minFields) ? KRO_OK : KRO_E_COMMUNICATION;
}

Result ExchangeForFields(LinkState& link, std::string_view text, std::string_view replyName, std::size_t minFields,
                         FieldReply& reply) {
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return ExchangeForFields(exchange, text, replyName, minFields, reply);
}

}  // namespace kro
