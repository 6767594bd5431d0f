// All process-wide state of the library, in one object reached through Link().
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include "link/send_lock.h"
#include "link/tcp_channel.h"

namespace kro {

// One reply from the controller: its first field, and everything after the first "|".
struct ReplyRecord {
  std::string name;
  std::string body;
};

struct TaskRecord {
  std::string state = "0";
  std::string name;
  std::string messages;  // gathered since the host last read them
};

// What the listener writes and the exported functions read; every access is made under
// LinkState::statusLock, held only for a copy or an update.
struct StatusState {
  std::string lastErrorCode;
  std::string lastErrorText;
  std::string controllerStatus;
  std::uint64_t receivedBytes = 0;
  std::string uploadDirectory;
  std::vector<TaskRecord> tasks;

  // The record for the task `name` (compared exactly), added with state "0" when missing.
  TaskRecord& FindOrAddTask(std::string_view name);
};

// Reads exactly n raw bytes from the channel the listener is reading; throws LinkError.
using RawReader = std::function<void(std::size_t n, char* into)>;

// Stores a file the controller pushes on data channel 1: gets the fields of the "UploadFile"
// message (name first) and reads the file's raw bytes that follow it. Installed by the
// transfer layer, so that the link itself knows nothing of files.
using PushedFileHandler = std::function<void(const std::vector<std::string_view>& fields, const RawReader& read)>;

class LinkState {
 public:
  LinkState();
  ~LinkState();
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  // The event loops come first so that they outlive the channels queued on them.
  boost::asio::io_context commandLoop;
  boost::asio::io_context dataLoop;
  TcpChannel commandChannel{commandLoop};
  TcpChannel dataChannel1{dataLoop};  // the controller's own messages, read by the listener
  TcpChannel dataChannel2{dataLoop};  // the liveness probe

  // 0 not connected, 1 connected, 2 the state only the host sets.
  std::atomic<std::int32_t> connectionState{0};
  // 1 while the controller is locked.
  std::atomic<std::int32_t> lockFlag{0};

  SendLock sendLock;
  // Touched only while the send lock is held.
  std::deque<ReplyRecord> replyTable;

  std::mutex statusLock;
  StatusState status;

  // A link lifetime runs from a successful connect until the state returns to 0. Each
  // listener serves the lifetime that started it and acts on nothing once a later one has
  // begun. Both the counter and the listener handle are guarded by lifetimeLock.
  std::mutex lifetimeLock;
  std::uint64_t lifetime = 0;
  boost::thread listener;

  PushedFileHandler pushedFileHandler;
};

LinkState& Link();

}  // namespace kro
