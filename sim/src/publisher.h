// Data channel 1: what the controller sends of its own accord. Every open data channel 1
// connection (an "outlet") receives every push, in the order the controller made them. Pushes
// are queued, never written by the thread that makes them, so a slow host cannot stall the
// controller; each outlet's connection thread writes its own queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events.h"

namespace kro::sim {

class Socket;

class Publisher : public EventSink {
 public:
  // A host that lets this much pile up unread behind the message it is being sent is not
  // listening any more; its outlet is closed. A single message may be larger. What was
  // queued is dropped and the outlet is sent one LastError (kReaderBehind) to say why, then
  // its connection closes; the drop is logged.
  static constexpr std::size_t kMaxPendingBytes = 16u << 20;

  // Where the publisher logs a host it drops; standard error unless set. Set before any
  // outlet is attached.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // How many LastError pushes the calling thread has made, ever: a command handler compares
  // it before and after, to tell whether its command explained itself.
  static std::uint64_t LastErrorsOfThisThread();

  class Outlet;

  // A new outlet whose queue starts with `first` (framed messages).
  std::shared_ptr<Outlet> attach(std::vector<std::string> first);
  void detach(const std::shared_ptr<Outlet>& outlet);
  // Writes the outlet's queue to `socket` until the peer closes it, a write fails, or
  // closeAll() is called.
  void serve(Outlet& outlet, Socket& socket);
  // Wakes every serve() so that it returns.
  void closeAll();

  // An UploadFile message and the file's bytes, as one push.
  void pushFile(std::string_view name, std::string_view content);
  // Waits until every outlet has written all it was given (or is gone); false on timeout.
  bool flush(std::chrono::milliseconds timeout);

  void taskMessage(std::string_view task, std::string_view text) override;
  void taskState(std::string_view task, TaskState state) override;
  void lastError(Code code, std::string_view text) override;
  void controllerStatus(std::string_view status) override;

  // The framed CtrlStatus message, for the first push of a new outlet.
  static std::string StatusMessage(std::string_view status);

 private:
  void push(std::string bytes);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Outlet>> outlets_;
  bool closing_ = false;
  std::function<void(const std::string&)> log_;
};

}  // namespace kro::sim
