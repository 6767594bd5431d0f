#include "link/event_route.h"

#include <string>

namespace kro {

void EventRoute::set(KRO_EventHandler handler, void* user) {
  std::unique_lock<std::mutex> hold(lock_);
  handler_ = handler;
  user_ = user;
  if (calls_ > 0 && caller_ == std::this_thread::get_id()) return;  // from the handler itself
  ++waiters_;
  idle_.wait(hold, [this] { return calls_ == 0; });
  --waiters_;
}

void EventRoute::emit(std::uint32_t kind, std::string_view name, std::string_view text) {
  std::unique_lock<std::mutex> hold(lock_);
  if (handler_ == nullptr) return;
  const KRO_EventHandler handler = handler_;
  void* const user = user_;
  ++calls_;
  caller_ = std::this_thread::get_id();
  hold.unlock();
  // NUL-terminated copies, valid for the call.
  const std::string nameText(name);
  const std::string textText(text);
  handler(user, kind, nameText.c_str(), textText.c_str(), static_cast<std::uint32_t>(textText.size()));
  // Only the end of the last call is waited for, and only a replacement waiting for it makes
  // this thread take the lock again: the replacement counts itself before it tests the count
  // of calls, and this call lowers that count before it looks for a replacement, so one of
  // the two sees the other. The caller's id may stay behind: it counts only while calls run.
  if (calls_.fetch_sub(1) != 1 || waiters_ == 0) return;
  hold.lock();
  idle_.notify_all();
}

bool EventRoute::insideHandler() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_ > 0 && caller_ == std::this_thread::get_id();
}

}  // namespace kro
