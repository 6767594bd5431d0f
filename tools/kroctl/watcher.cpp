#include "watcher.h"

#include "buffers.h"
#include "kro.h"
#include "session.h"

namespace kro::cli {

namespace {
std::string CtrInfo(std::int32_t item, std::string_view what) {
  std::uint32_t length = 0;
  Check(KRO_GetCtrInfo(item, 0, TextBuffer(), &length), what);
  return TextOf(length);
}

std::string TaskInfo(const std::string& task, std::uint32_t kind, std::string_view what) {
  std::uint32_t length = 0;
  Check(KRO_GetPrgInfo(task.c_str(), kind, TextBuffer(), &length), what);
  return TextOf(length);
}
}  // namespace

void Watcher::poll(const std::function<void(const Event&)>& sink) {
  for (const auto& task : tasks_) {
    std::uint32_t length = 0;
    const std::uint32_t code = KRO_GetPrgInfo(task.c_str(), 2, TextBuffer(), &length);
    if (code != KRO_E_NO_TASK_MESSAGES) {
      Check(code, "output of task " + task);
      if (length > 0) sink({Event::Kind::Message, task, {}, TextOf(length)});
    }
    const std::string state = TaskInfo(task, 3, "state of task " + task);
    auto [it, added] = states_.emplace(task, state);
    // A task's first state is news only once the controller has reported one.
    if (added ? state != "0" : it->second != state) sink({Event::Kind::State, task, {}, state});
    it->second = state;
  }
  // Item 8 is emptied by each read, so every error the controller reports shows once; the
  // code alone shows an error that came without a text.
  const std::string errorText = CtrInfo(8, "last error text");
  const std::string errorCode = CtrInfo(7, "last error code");
  if (!errorText.empty() || errorCode != errorCode_) {
    if (!(errorCode == "0" && errorText.empty())) sink({Event::Kind::Error, {}, errorCode, errorText});
    errorCode_ = errorCode;
  }
  const std::string status = CtrInfo(32, "controller status");
  if (status != status_ && !(first_ && status.empty())) sink({Event::Kind::Status, {}, {}, status});
  status_ = status;
  first_ = false;
}

const std::string& Watcher::state(const std::string& task) const {
  static const std::string kNone = "0";
  const auto it = states_.find(task);
  return it == states_.end() ? kNone : it->second;
}

}  // namespace kro::cli
