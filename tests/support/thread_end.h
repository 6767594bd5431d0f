// Tells whether a thread of the library has ended, for tests that must know a listener is gone
// (and so can no longer act) before they look at what it left. The thread is taken hold of by
// calling `take()` on it, typically inside a handler the library calls there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "kro.h"

namespace kro::testing {

class ThreadEnd {
 public:
  ThreadEnd() = default;
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() {
#if defined(_WIN32)
    if (thread_ != nullptr) CloseHandle(thread_);
#endif
  }

  // Takes hold of the calling thread; only the first call counts.
  void take() {
    if (taken_.exchange(true)) return;
#if defined(_WIN32)
    // The thread's handle is signalled once the thread has ended.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, SYNCHRONIZE, FALSE, 0);
#else
    // Destroyed as the thread ends, before a join of it returns.
    thread_local Mark mark;
    mark.ended = ended_;
#endif
    held_ = true;
  }

  bool taken() const { return held_.load(); }
  bool ended() const {
#if defined(_WIN32)
    return held_.load() && WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
#else
    return ended_->load();
#endif
  }

 private:
  // Shared with the mark, so that a thread that outlives a failed test writes to no freed memory.
  struct Mark {
    std::shared_ptr<std::atomic<bool>> ended;
    ~Mark() {
      if (ended != nullptr) ended->store(true);
    }
  };

  std::atomic<bool> taken_{false};
  std::atomic<bool> held_{false};
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
#if defined(_WIN32)
  HANDLE thread_ = nullptr;
#endif
};

// A diagnostic handler that takes hold of the thread that calls it, given the ThreadEnd as its
// user pointer: the listener calls it for every message it handles.
inline void KRO_CALL TakeThreadOnDiagnostic(void* user, const char*, uint32_t) {
  static_cast<ThreadEnd*>(user)->take();
}

// The process link's diagnostic handler, for the scope: TakeThreadOnDiagnostic for `end`. The
// handler is removed as the scope ends, also when a test fails early, so that no call of it
// can reach `end` once that has gone (it must outlive the scope).
class DiagnosticsTakeThread {
 public:
  explicit DiagnosticsTakeThread(ThreadEnd& end)
      : set_(KRO_SetDiagnosticHandler(&TakeThreadOnDiagnostic, &end) == KRO_OK) {}
  DiagnosticsTakeThread(const DiagnosticsTakeThread&) = delete;
  DiagnosticsTakeThread& operator=(const DiagnosticsTakeThread&) = delete;
  ~DiagnosticsTakeThread() { KRO_SetDiagnosticHandler(nullptr, nullptr); }
  bool set() const { return set_; }

 private:
  bool set_;
};

}  // namespace kro::testing
