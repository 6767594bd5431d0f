// The send lock: one command exchange at a time on the command channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kro {

// A binary semaphore rather than a mutex: the exchange that takes it may end on another
// thread than the one that started it, and connecting the command channel forces it free
// whatever exchange was left holding it.
class SendLock {
 public:
  // Waits at most `wait` for the lock; true when it is now held by the caller's exchange.
  bool acquire(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  void release();
  void forceFree() { release(); }
  bool held() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
};

}  // namespace kro
