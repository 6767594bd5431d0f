#include "link/command_channel.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "wire/frame.h"
#include "link/link_error.h"

namespace kro {

namespace {

// The exchange this thread holds: an exchange begins and ends on the thread of the exported
// function that runs it.
struct Exchange {
  SendLock::Ticket ticket = 0;
  std::optional<TcpChannel::Connection> connection;
  std::uint64_t lifetime = 0;
};
thread_local Exchange current;

std::uint64_t PresentLifetime(LinkState& link) {
  std::lock_guard<std::mutex> hold(link.lifetimeLock);
  return link.lifetime;
}

TcpChannel::Connection& Connection() {
  if (!current.connection) throw LinkError(boost::asio::error::not_connected);
  return *current.connection;
}

}  // namespace

Result BeginExchange() {
  LinkState& link = Link();
  SendLock::Ticket ticket = 0;
  if (!link.sendLock.acquire(&ticket)) return KRO_E_SEND_LOCK_BUSY;
  current.ticket = ticket;
  current.connection = link.commandChannel.pin();
  current.lifetime = PresentLifetime(link);
  return KRO_OK;
}

void ExchangeWrite(std::string_view bytes) { Connection().write(bytes); }

void ExchangeReadInto(std::size_t n, char* into) { Connection().readInto(n, into); }

void ExchangeFailed() {
  LinkState& link = Link();
  std::lock_guard<std::mutex> hold(link.lifetimeLock);
  if (link.lifetime == current.lifetime) link.connectionState = 0;
}

void EndExchange() {
  current.connection.reset();
  Link().sendLock.release(current.ticket);
}

Result SendCommand(std::string_view text) {
  const std::string frame = Frame(text);
  if (const Result r = BeginExchange(); r != KRO_OK) return r;
  try {
    ExchangeWrite(frame);
  } catch (const LinkError&) {
    ExchangeFailed();
    EndExchange();
    return KRO_E_COMMUNICATION;
  }
  return KRO_OK;
}

namespace {
// ReadMessage's source: this thread's exchange connection.
struct ExchangeSource {
  void readInto(std::size_t n, char* into) { ExchangeReadInto(n, into); }
};
}  // namespace

std::optional<ReplyRecord> WaitReply(std::string_view name) {
  LinkState& link = Link();
  ExchangeScope scope;
  if (link.connectionState == 0) return std::nullopt;

  std::string payload;
  try {
    ExchangeSource source;
    payload = ReadMessage(source);
  } catch (const std::exception&) {
    // A read failure, or a frame too large to hold: the rest of the stream cannot be read
    // in step, so the link is lost either way.
    ExchangeFailed();
    return std::nullopt;
  }
  if (payload.empty()) return std::nullopt;

  const std::size_t bar = payload.find('|');
  if (bar == 0) return std::nullopt;
  ReplyRecord record;
  if (bar == std::string::npos) {
    record.name = std::move(payload);
  } else {
    record.name = payload.substr(0, bar);
    record.body = payload.substr(bar + 1);
  }
  link.replyTable.push_back(std::move(record));

  auto& table = link.replyTable;
  const auto found = std::find_if(table.begin(), table.end(), [&](const ReplyRecord& r) { return r.name == name; });
  if (found == table.end()) return std::nullopt;
  ReplyRecord taken = std::move(*found);
  table.erase(found);
  return taken;
}

}  // namespace kro
