#include "link/link_state.h"

namespace kro {

TaskRecord& StatusState::FindOrAddTask(std::string_view name) {
  for (auto& task : tasks)
    if (task.name == name) return task;
  TaskRecord& added = tasks.emplace_back();
  added.name = std::string(name);
  return added;
}

LinkState::LinkState() = default;

LinkState::~LinkState() {
  // End the listener before the channels it reads go away: a later lifetime makes it act on
  // nothing, and closing data channel 1 wakes its blocked read.
  boost::thread last;
  {
    std::lock_guard<std::mutex> hold(lifetimeLock);
    ++lifetime;
    last = std::move(listener);
  }
  commandChannel.close();
  dataChannel1.close();
  dataChannel2.close();
#if defined(_WIN32)
  // Static objects of a DLL are destroyed under the loader lock, which a thread needs to exit:
  // joining there would never return. The woken listener acts on nothing and ends alone.
  if (last.joinable()) last.detach();
#else
  if (last.joinable()) last.join();
#endif
}

LinkState& Link() {
  static LinkState state;
  return state;
}

}  // namespace kro
