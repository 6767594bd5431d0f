// The send lock: one command exchange at a time on the command channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kro {

// A binary semaphore rather than a mutex: the exchange that takes it may end on another
// thread than the one that started it, and connecting the command channel forces it free
// whatever exchange was left holding it. Each acquisition gets a ticket; releasing with a
// ticket that a forced release has made stale does nothing, so an exchange that outlived its
// link cannot free the lock of the exchange that holds it now.
class SendLock {
 public:
  using Ticket = std::uint64_t;

  // Waits at most `wait` for the lock; true when the caller now holds it under `*ticket`.
  bool acquire(Ticket* ticket = nullptr, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  // Frees the lock if `ticket` still holds it.
  void release(Ticket ticket);
  // Frees the lock whoever holds it.
  void forceFree();
  // Frees the lock whoever holds it and takes it in the same step, so that no waiter slips in
  // between: a connect holds it this way across its own exchanges.
  Ticket seize();
  bool held() const;
  // True while `ticket` holds the lock: no forced release or seizure has come since it was
  // taken.
  bool holds(Ticket ticket) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  Ticket ticket_ = 0;  // the holder's ticket while held
};

}  // namespace kro
