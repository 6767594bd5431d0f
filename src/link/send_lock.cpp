/*
 * A mutex guards a held flag and a ticket counter: acquire and seize set the flag and advance the
 * counter, which release and holds compare against.
 */
#include "link/send_lock.h"

namespace kro {

bool SendLock::acquire(Ticket* ticket, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!freed_.wait_for(hold, wait, [this] { return !held_; })) return false;
  held_ = true;
  ++ticket_;
  if (ticket != nullptr) *ticket = ticket_;
  return true;
}

void SendLock::release(Ticket ticket) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // If acquire gave 5 and seize then gave 6, release(5) stops here.
    if (!held_ || ticket != ticket_) return;
    held_ = false;
  }
  freed_.notify_one();
}

void SendLock::forceFree() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The counter stays unchanged, so until the next acquisition only the cleared flag invalidates
    // the old ticket.
    held_ = false;
  }
  freed_.notify_one();
}

SendLock::Ticket SendLock::seize() {
  std::lock_guard<std::mutex> hold(mutex_);
  held_ = true;
  return ++ticket_;
}

bool SendLock::holds(Ticket ticket) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_ && ticket_ == ticket;
}

bool SendLock::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

}  // namespace kro
