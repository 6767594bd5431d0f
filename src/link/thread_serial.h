// A number for the calling thread that no other thread of the process ever has, unlike a
// std::thread::id, which the system hands out again once a thread has ended.
#pragma once

#include <atomic>
#include <cstdint>

namespace kro {

inline std::uint64_t ThreadSerial() {
  static std::atomic<std::uint64_t> next{1};
  // A plain number: nothing to destroy when the thread ends.
  thread_local std::uint64_t serial = 0;
  if (serial == 0) serial = next.fetch_add(1, std::memory_order_relaxed);
  return serial;
}

}  // namespace kro
