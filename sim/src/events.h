// What the controller tells the host of its own accord, apart from how it travels: the
// Publisher (publisher.h) turns each event into a push on data channel 1.
#pragma once

#include <string_view>

#include "result_codes.h"

namespace kro::sim {

// Task states as TaskState messages and GetTaskInfo report them.
enum class TaskState : int { kStopped = 0, kRunning = 1, kPaused = 2, kEnded = 3, kFailed = 4 };

// Called with controller locks held (see the lock order in controller.h), so an
// implementation must only queue, never block, wait or call back into the controller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void taskMessage(std::string_view task, std::string_view text) = 0;
  virtual void taskState(std::string_view task, TaskState state) = 0;
  virtual void lastError(Code code, std::string_view text) = 0;
  virtual void controllerStatus(std::string_view status) = 0;
};

}  // namespace kro::sim
