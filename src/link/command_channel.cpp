#include "link/command_channel.h"

#include <algorithm>
#include <string>

#include "link/frame.h"
#include "link/link_error.h"

namespace kro {

Result SendCommand(std::string_view text) {
  LinkState& link = Link();
  const std::string frame = Frame(text);
  if (!link.sendLock.acquire()) return KRO_E_SEND_LOCK_BUSY;
  try {
    link.commandChannel.write(frame);
  } catch (const LinkError&) {
    link.connectionState = 0;
    link.sendLock.release();
    return KRO_E_COMMUNICATION;
  }
  return KRO_OK;
}

namespace {

// Releases the send lock when the wait ends, whichever way it ends.
struct ReleaseOnExit {
  SendLock& lock;
  ~ReleaseOnExit() { lock.release(); }
};

}  // namespace

std::optional<ReplyRecord> WaitReply(std::string_view name) {
  LinkState& link = Link();
  ReleaseOnExit release{link.sendLock};
  if (link.connectionState == 0) return std::nullopt;

  std::string payload;
  try {
    payload = ReadMessage(link.commandChannel);
  } catch (const LinkError&) {
    link.connectionState = 0;
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    // A frame larger than memory: the rest of it cannot be read, so the stream is lost.
    link.connectionState = 0;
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
