// The host's event handler of one link, called by its listener thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "api/kro.h"

namespace kro {

class EventRoute {
 public:
  // Replaces the handler. Unless it is called from inside a handler call, it returns only once
  // no call of the old handler is running, so the host may free what the old one used.
  void set(KRO_EventHandler handler, void* user);

  // Calls the handler, if any, with no lock held during the call.
  void emit(std::uint32_t kind, std::string_view name, std::string_view text);

  // True on the thread that is inside a handler call.
  bool insideHandler() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable idle_;
  KRO_EventHandler handler_ = nullptr;
  void* user_ = nullptr;
  std::atomic<int> calls_{0};    // raised under lock_
  std::atomic<int> waiters_{0};  // replacements waiting for the calls to end, counted under lock_
  std::thread::id caller_;       // the thread of the call in progress
};

}  // namespace kro
