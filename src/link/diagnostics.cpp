#include "link/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kro {

namespace {

struct Route {
  KRO_DiagnosticHandler handler = nullptr;
  void* user = nullptr;
};

// Guards the route and, for standard output, the write of a whole line.
std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}
Route& CurrentRoute() {
  static Route route;
  return route;
}

// The handler calls in progress on this thread. An integer, as every thread_local of the
// library must be: a Windows DLL's unload hangs on thread_local objects with destructors.
thread_local int handlerCallsOnThisThread = 0;

}  // namespace

void SetDiagnosticHandler(KRO_DiagnosticHandler handler, void* user) {
  std::lock_guard<std::mutex> hold(OutputLock());
  CurrentRoute() = Route{handler, user};
}

void WriteLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text);
  std::unique_lock<std::mutex> hold(OutputLock());
  const Route route = CurrentRoute();
  if (route.handler != nullptr) {
    // The host's code runs with no lock of ours held, so it may call back into the library.
    hold.unlock();
    struct InHandler {
      InHandler() { ++handlerCallsOnThisThread; }
      ~InHandler() { --handlerCallsOnThisThread; }
    } inHandler;
    route.handler(route.user, line.c_str(), static_cast<std::uint32_t>(line.size()));
    return;
  }
  // The lock keeps whole lines together even where stdio would split a long line into
  // several writes; the flush makes the line visible to a host that reads our output live.
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void WriteLine(std::string_view text) { WriteLine({}, text); }

bool InsideDiagnosticHandler() { return handlerCallsOnThisThread > 0; }

}  // namespace kro
