#include "link/listener.h"

#include <string>

#include "link/connection.h"
#include "base/diagnostics.h"
#include "wire/fields.h"
#include "wire/frame.h"

namespace kro {

namespace {
// A copy buffer larger than this is given back after use rather than kept for the next message.
constexpr std::size_t kKeptCopyCapacity = 1 << 20;
}  // namespace

bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read) {
  std::string copy;
  return HandleListenerMessage(link, payload, read, copy);
}

bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read, std::string& messages) {
  WriteLine("Read_Return_Info:", payload);
  // Found as they are read: a message of any number of fields costs none of them memory.
  const SplitFields fields(payload, '|');
  const std::string_view name = fields[0];

  if (name == "TaskMessage" && fields.size() >= 3) {
    // The line shows the task's whole gathered text, so it is copied out of the lock each
    // time; the copy reuses the listener's one buffer, which grows with the longest text
    // instead of being allocated again for every message. (Not a thread_local: a thread
    // that ends with thread-local objects to destroy can hang a Windows host's exit.)
    link.withStatus([&](StatusState& status) {
      TaskRecord& task = status.FindOrAddTask(fields[1]);
      task.messages.append(fields[2]);
      messages.assign(task.messages);
    });
    WriteLine("Read_Return_Info", messages);
    if (messages.capacity() > kKeptCopyCapacity) std::string().swap(messages);
    link.events().emit(KRO_EVENT_TASK_MESSAGE, fields[1], fields[2]);
  } else if (name == "TaskState" && fields.size() >= 3) {
    link.withStatus([&](StatusState& status) { status.FindOrAddTask(fields[1]).state = std::string(fields[2]); });
    link.events().emit(KRO_EVENT_TASK_STATE, fields[1], fields[2]);
  } else if (name == "LastError" && fields.size() >= 3) {
    link.withStatus([&](StatusState& status) {
      status.lastErrorCode = std::string(fields[1]);
      status.lastErrorText = std::string(fields[2]);
    });
    // It may explain a refusal a host thread has just had.
    link.failures().controllerError(fields[1], fields[2]);
    link.events().emit(KRO_EVENT_LAST_ERROR, fields[1], fields[2]);
  } else if (name == "CtrlStatus" && fields.size() >= 2) {
    link.withStatus([&](StatusState& status) { status.controllerStatus = std::string(fields[1]); });
    link.events().emit(KRO_EVENT_CONTROLLER_STATUS, {}, fields[1]);
  } else if (name == "UploadFile" && link.pushedFileHandler()) {
    return link.pushedFileHandler()(link, fields, read);
  }
  return true;
}

void RunListener(LinkState& link, LinkState::Lifetime lifetime, TcpChannel::Connection& connection) {
  // The lines this thread writes are its link's.
  const DiagnosticTarget target(link.diagnostics());
  const RawReader read = [&connection](std::size_t n, char* into) { connection.readInto(n, into); };
  std::string messages;  // the copy buffer of HandleListenerMessage
  bool inStep = true;
  while (inStep && link.state() != 0 && link.isPresent(lifetime)) {
    try {
      const std::string payload = ReadMessage(connection);
      if (!payload.empty()) inStep = HandleListenerMessage(link, payload, read, messages);
    } catch (const std::exception&) {
      inStep = false;  // a read failure, or a frame too large to hold
    }
  }
  // A channel that failed or fell out of step ends the link, but only the link this listener
  // serves: a later connect has its own channels and its own listener.
  if (!inStep) EndLinkOfLifetime(link, lifetime);
}

}  // namespace kro
