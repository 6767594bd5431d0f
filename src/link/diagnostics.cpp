#include "link/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kro {

namespace {
std::mutex& OutputLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

void WriteLine(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // The lock keeps whole lines together even where stdio would split a long line into
  // several writes; the flush makes the line visible to a host that reads our output live.
  std::lock_guard<std::mutex> hold(OutputLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void WriteLine(std::string_view text) { WriteLine({}, text); }

}  // namespace kro
