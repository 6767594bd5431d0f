#include "link/held_replies.h"

#include <algorithm>
#include <utility>

namespace kro {

void HeldReplies::hold(std::uint64_t lifetime, std::string_view request, std::string body) {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread == me; }),
                 entries_.end());
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(Entry{me, lifetime, std::string(request), std::move(body)});
}

std::optional<std::string> HeldReplies::take(std::uint64_t lifetime, std::string_view request) {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.thread == me; });
  if (it == entries_.end()) return std::nullopt;
  std::optional<std::string> body;
  if (it->lifetime == lifetime && it->request == request) body = std::move(it->body);
  entries_.erase(it);
  return body;
}

void HeldReplies::drop() {
  const std::thread::id me = std::this_thread::get_id();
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
