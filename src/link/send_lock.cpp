#include "link/send_lock.h"

namespace kro {

bool SendLock::acquire(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!freed_.wait_for(hold, wait, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void SendLock::release() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

bool SendLock::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

}  // namespace kro
