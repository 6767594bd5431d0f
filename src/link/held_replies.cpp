/*
 * Carries a reply body from one host call to the same thread's next one, in a list that threads
 * share under a lock. hold() stamps the body with the thread's call count, the lifetime and the
 * request, and take() checks all three. The count advances only through CountHostCall().
 */
#include "link/held_replies.h"

#include <algorithm>
#include <utility>

#include "link/thread_serial.h"

namespace kro {

namespace {

// A plain integer, as every thread_local of the library must be: a Windows DLL's unload hangs
// on thread_local objects with destructors.
thread_local std::uint64_t threadCalls = 0;

}  // namespace

void CountHostCall() { ++threadCalls; }

void HeldReplies::hold(std::uint64_t lifetime, std::string_view request, std::string body) {
  const std::uint64_t me = ThreadSerial();
  std::lock_guard<std::mutex> guard(lock_);
  // Removing this thread's earlier entry keeps one per thread, so take() can stop at the first
  // match.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread == me; }),
                 entries_.end());
  // New entries go to the back, so the front one has been held longest.
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(Entry{me, threadCalls, lifetime, std::string(request), std::move(body)});
}

std::optional<std::string> HeldReplies::take(std::uint64_t lifetime, std::string_view request) {
  const std::uint64_t me = ThreadSerial();
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread == me; });
  if (it == entries_.end()) return std::nullopt;
  std::optional<std::string> body;
  // A body held during call 7 matches only in call 8; by call 9 it is too old.
  if (it->call + 1 == threadCalls && it->lifetime == lifetime && it->request == request) body = std::move(it->body);
  // The entry goes even when it did not match, so a second take() finds nothing.
  entries_.erase(it);
  return body;
}

void HeldReplies::drop() {
  const std::uint64_t me = ThreadSerial();
  std::lock_guard<std::mutex> guard(lock_);
  if (entries_.empty()) return;
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread == me; }),
                 entries_.end());
}

void HeldReplies::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}

}  // namespace kro
