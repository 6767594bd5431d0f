#include "link/listener.h"

#include <mutex>
#include <string>
#include <vector>

#include "link/connection.h"
#include "link/diagnostics.h"
#include "wire/fields.h"
#include "wire/frame.h"
#include "link/link_error.h"

namespace kro {

void HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read) {
  WriteLine("Read_Return_Info:", payload);
  const std::vector<std::string_view> fields = SplitKeepEmpty(payload, '|');
  const std::string_view name = fields[0];

  if (name == "TaskMessage" && fields.size() >= 3) {
    std::string messages;
    {
      std::lock_guard<std::mutex> hold(link.statusLock);
      TaskRecord& task = link.status.FindOrAddTask(fields[1]);
      task.messages.append(fields[2]);
      messages = task.messages;
    }
    WriteLine("Read_Return_Info", messages);
  } else if (name == "TaskState" && fields.size() >= 3) {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.FindOrAddTask(fields[1]).state = std::string(fields[2]);
  } else if (name == "LastError" && fields.size() >= 3) {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.lastErrorCode = std::string(fields[1]);
    link.status.lastErrorText = std::string(fields[2]);
  } else if (name == "CtrlStatus" && fields.size() >= 2) {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.controllerStatus = std::string(fields[1]);
  } else if (name == "UploadFile" && link.pushedFileHandler) {
    link.pushedFileHandler(fields, read);
  }
}

void RunListener(LinkState& link, std::uint64_t lifetime, TcpChannel::Connection& connection) {
  const RawReader read = [&connection](std::size_t n, char* into) { connection.readInto(n, into); };
  const auto stillOurs = [&] {
    std::lock_guard<std::mutex> hold(link.lifetimeLock);
    return link.lifetime == lifetime;
  };

  while (link.connectionState != 0 && stillOurs()) {
    try {
      const std::string payload = ReadMessage(connection);
      if (payload.empty()) continue;
      HandleListenerMessage(link, payload, read);
    } catch (const std::exception&) {
      // A read failure (or a frame too large to hold) ends the link, but only the link this
      // listener serves: a later connect has its own channels and its own listener.
      std::lock_guard<std::mutex> hold(link.lifetimeLock);
      if (link.lifetime == lifetime) {
        link.connectionState = 0;
        DisconnectAll();
      }
      return;
    }
  }
}

}  // namespace kro
