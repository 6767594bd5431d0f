#include "link/listener.h"

#include <cstddef>
#include <string>

#include "link/connection.h"
#include "base/diagnostics.h"
#include "wire/fields.h"
#include "wire/frame.h"

namespace kro {

namespace {
// A line buffer larger than this is given back after use rather than kept for the next message:
// one huge message does not pin its size for the rest of the link.
constexpr std::size_t kKeptLineCapacity = 1 << 20;
void KeepBounded(std::string& line) {
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}
constexpr std::string_view kTaskTextPrefix = "Read_Return_Info";

// A message's name and the two fields after it, found in one pass, and how many fields it has
// up to three: every message the listener knows is read for these alone, and most are short.
struct LeadingFields {
  explicit LeadingFields(std::string_view text) {
    std::string_view* const fields[] = {&name, &first, &second};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t bar = text.find('|', at);
      *fields[i] = text.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at);
      if (bar == std::string_view::npos) return;
      at = bar + 1;
      if (i < 2) ++count;  // a separator: another field follows
    }
  }
  std::string_view name;
  std::string_view first;
  std::string_view second;
  std::size_t count = 1;  // at most 3
};
}  // namespace

bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read) {
  std::string line;
  return HandleListenerMessage(link, payload, read, line);
}

bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read, std::string& line) {
  WriteLine("Read_Return_Info:", payload, line);
  KeepBounded(line);
  // Found without storing any: a message of any number of fields costs none of them memory.
  const LeadingFields fields(payload);
  const std::string_view name = fields.name;
  const std::string_view first = fields.first;
  const std::string_view second = fields.second;

  if (name == "TaskMessage" && fields.count >= 3) {
    // The line shows the task's whole gathered text, so it is composed under the lock, once,
    // in the listener's one line buffer, which grows with the longest line instead of being
    // allocated again for every message; where no line would be written (a link without a
    // diagnostic sink) nothing is copied at all, and a message costs the same however much
    // the task printed before it. (Not a thread_local buffer: a thread that ends with
    // thread-local objects to destroy can hang a Windows host's exit.)
    const bool shown = LineWanted();
    link.withStatus([&](StatusState& status) {
      TaskRecord& task = status.findOrAddTask(first);
      task.messages.append(second);
      if (!shown) return;
      line.clear();
      line.reserve(kTaskTextPrefix.size() + task.messages.size() + 1);  // room for a line end
      line.append(kTaskTextPrefix).append(task.messages);
    });
    if (shown) {
      WriteComposedLine(line);
      KeepBounded(line);
    }
    link.events().emit(KRO_EVENT_TASK_MESSAGE, first, second);
  } else if (name == "TaskState" && fields.count >= 3) {
    link.withStatus([&](StatusState& status) { status.findOrAddTask(first).state = std::string(second); });
    link.events().emit(KRO_EVENT_TASK_STATE, first, second);
  } else if (name == "LastError" && fields.count >= 3) {
    link.withStatus([&](StatusState& status) {
      status.lastErrorCode = std::string(first);
      status.lastErrorText = std::string(second);
    });
    // It may explain a refusal a host thread has just had.
    link.failures().controllerError(first, second);
    link.events().emit(KRO_EVENT_LAST_ERROR, first, second);
  } else if (name == "CtrlStatus" && fields.count >= 2) {
    link.withStatus([&](StatusState& status) { status.controllerStatus = std::string(first); });
    link.events().emit(KRO_EVENT_CONTROLLER_STATUS, {}, first);
  } else if (name == "UploadFile" && link.pushedFileHandler()) {
    return link.pushedFileHandler()(link, SplitFields(payload, '|'), read);
  }
  return true;
}

void RunListener(LinkState& link, LinkState::Lifetime lifetime, TcpChannel::Connection& connection) {
  // The lines this thread writes are its link's.
  const DiagnosticTarget target(link.diagnostics());
  // Each read takes what the channel has and every whole message in it is handled before the
  // next one; a pushed file's raw bytes come out of the same buffer first.
  BufferedFrames<TcpChannel::Connection> frames(connection);
  const RawReader read = [&frames](std::size_t n, char* into) { frames.readInto(n, into); };
  std::string line;  // the line buffer of HandleListenerMessage
  bool framingInStep = true;
  while (framingInStep && link.state() != 0 && link.isPresent(lifetime)) {
    try {
      const std::string_view payload = frames.next();
      if (!payload.empty()) framingInStep = HandleListenerMessage(link, payload, read, line);
    } catch (const std::exception&) {
      framingInStep = false;  // a read failure, or a frame too large to hold
    }
  }
  // A channel that failed or fell out of step ends the link, but only the link this listener
  // serves: a later connect has its own channels and its own listener.
  if (!framingInStep) EndLinkOfLifetime(link, lifetime);
}

}  // namespace kro
