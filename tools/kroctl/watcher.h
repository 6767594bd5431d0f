// Follows what the controller reports on its own: the listener thread of the library gathers
// task output, task states, the last error and the controller status, and kroctl polls them:
// KRO_GetPrgInfo kinds 2 (output gathered since the last read) and 3 (state) for each task it
// is told of, KRO_GetCtrInfo items 8 and 7 (last error text, which the read empties, and
// code) and item 32 (controller status). Only changes are reported.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kro::cli {

struct Event {
  enum class Kind { Message, State, Status, Error };
  Kind kind;
  std::string task;  // for Message and State
  std::string code;  // for Error
  std::string text;  // the output, the state, the status or the error text
};

class Watcher {
 public:
  explicit Watcher(std::vector<std::string> tasks) : tasks_(std::move(tasks)) {}

  // Polls once and hands each change to `sink`, in the order task output, task state, error,
  // status. Throws Failure when the link is gone.
  void poll(const std::function<void(const Event&)>& sink);

  // The task's state as last polled ("0" until the controller reports one).
  const std::string& state(const std::string& task) const;

 private:
  std::vector<std::string> tasks_;
  std::map<std::string, std::string> states_;
  std::string status_;
  std::string errorCode_ = "0";
  bool first_ = true;
};

}  // namespace kro::cli
