#include "base/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "base/failure_notes.h"

namespace kro {

namespace {

// One handler call in progress on this thread, a frame on the stack of the call; the calls
// chain outwards, so that a handler that reaches another link's handler is still known to be
// inside its own.
struct HandlerCall;

// Pointers only: a thread_local object with a destructor would hang a Windows DLL's unload.
thread_local DiagnosticRoute* tTarget = nullptr;
thread_local const HandlerCall* tHandlerCalls = nullptr;

struct HandlerCall {
  explicit HandlerCall(const DiagnosticRoute* route) : route(route), outer(tHandlerCalls) { tHandlerCalls = this; }
  ~HandlerCall() { tHandlerCalls = outer; }
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;
  const DiagnosticRoute* const route;
  const HandlerCall* const outer;
};

std::atomic<DiagnosticRoute*> gFallback{nullptr};

// Standard output is one for the process, whichever links write to it: the lock keeps whole
// lines together even where stdio would split a long line into several writes.
std::mutex& StandardOutputLock() {
  static std::mutex lock;
  return lock;
}

void WriteToStandardOutput(std::string line) {
  line.push_back('\n');
  std::lock_guard<std::mutex> hold(StandardOutputLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  // The flush makes the line visible to a host that reads our output live.
  std::fflush(stdout);
}

}  // namespace

DiagnosticRoute::~DiagnosticRoute() {
  DiagnosticRoute* self = this;
  gFallback.compare_exchange_strong(self, nullptr);
}

void DiagnosticRoute::set(KRO_DiagnosticHandler handler, void* user) {
  std::unique_lock<std::mutex> hold(lock_);
  handler_ = handler;
  user_ = user;
  // A handler replacing itself would wait for its own call to end.
  if (insideHandler()) return;
  idle_.wait(hold, [this] { return calls_ == 0; });
}

void DiagnosticRoute::reset() { set(nullptr, nullptr); }

void DiagnosticRoute::write(std::string_view prefix, std::string_view text) {
  KRO_DiagnosticHandler handler;
  void* user;
  {
    std::lock_guard<std::mutex> hold(lock_);
    handler = handler_;
    user = user_;
    // Counted from the moment it is taken, so that a replacement waits for this call too.
    if (handler != nullptr) ++calls_;
  }
  // Ends the count of this call on every path, the host's handler included.
  struct CallCount {
    DiagnosticRoute* route;
    ~CallCount() {
      if (route == nullptr) return;
      std::lock_guard<std::mutex> hold(route->lock_);
      if (--route->calls_ == 0) route->idle_.notify_all();
    }
  } counted{handler != nullptr ? this : nullptr};
  const bool noted = NotingFailures();
  if (handler == nullptr && output_ == DiagnosticOutput::kHandlerOnly && !noted) return;
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text);
  // A line written during a failing call is part of what the host learns of the failure.
  if (noted) NoteFailure(line);
  if (handler != nullptr) {
    // The host's code runs with no lock of ours held, so it may call back into the library.
    const HandlerCall call(this);
    handler(user, line.c_str(), static_cast<std::uint32_t>(line.size()));
    return;
  }
  if (output_ == DiagnosticOutput::kStandardOutput) WriteToStandardOutput(std::move(line));
}

bool DiagnosticRoute::insideHandler() const {
  for (const HandlerCall* call = tHandlerCalls; call != nullptr; call = call->outer)
    if (call->route == this) return true;
  return false;
}

DiagnosticTarget::DiagnosticTarget(DiagnosticRoute& route) : previous_(tTarget) { tTarget = &route; }
DiagnosticTarget::~DiagnosticTarget() { tTarget = previous_; }

void SetFallbackDiagnosticRoute(DiagnosticRoute* route) { gFallback = route; }

void WriteLine(std::string_view prefix, std::string_view text) {
  DiagnosticRoute* route = tTarget != nullptr ? tTarget : gFallback.load();
  if (route != nullptr) {
    route->write(prefix, text);
    return;
  }
  std::string line;
  line.append(prefix).append(text);
  if (NotingFailures()) NoteFailure(line);
  WriteToStandardOutput(std::move(line));
}

void WriteLine(std::string_view text) { WriteLine({}, text); }

}  // namespace kro
