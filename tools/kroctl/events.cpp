/*
 * Receives the link's events through a callback and hands them to threads that wait for them. Each
 * accepted event is copied, then stored under one mutex: errors go into a bounded history, and any
 * event also goes into a queue once streaming has started. take empties the queue, while
 * claimError and lastUnclaimedError search the history and mark what they return, so an error is
 * handed out once. The two stores are independent, so claiming an error does not remove it from
 * the stream.
 */
#include "events.h"

#include <algorithm>

#include "kro.h"

namespace kro::cli {

namespace {
// A controller that reports errors all the time must not grow kroctl without end; a refusal
// looks only at the errors that came with it, which are among the latest.
constexpr std::size_t kKeptErrors = 4096;
}  // namespace

// The user pointer is the object that install registered, so that object must stay alive and in
// place while the handler is set.
void KRO_CALL Events::Handler(void* user, std::uint32_t kind, const char* name, const char* text, std::uint32_t length) {
  static_cast<Events*>(user)->receive(kind, name, text, length);
}

void Events::install(KRO_Link* link) { KRO_LinkSetEventHandler(link, &Events::Handler, this); }

void Events::uninstall(KRO_Link* link) { KRO_LinkSetEventHandler(link, nullptr, nullptr); }

void Events::receive(std::uint32_t kind, const char* name, const char* text, std::uint32_t length) {
  // The text is copied by its length before the lock is taken, so it may hold NUL bytes and the
  // mutex is held only briefly.
  Event event{Event::Kind::Message, {}, {}, std::string(text, length)};
  switch (kind) {
    case KRO_EVENT_TASK_MESSAGE: event.kind = Event::Kind::Message; event.task = name; break;
    case KRO_EVENT_TASK_STATE: event.kind = Event::Kind::State; event.task = name; break;
    case KRO_EVENT_CONTROLLER_STATUS: event.kind = Event::Kind::Status; break;
    case KRO_EVENT_LAST_ERROR: event.kind = Event::Kind::Error; event.code = name; break;
    default: return;  // pushed files: pull counts their bytes itself
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (event.kind == Event::Kind::Error) {
      // A code that is not hexadecimal is stored as 0. This must come before the queue takes the
      // event, because that moves the text away.
      errors_.push_back({ParseErrorCode(event.code).value_or(0), event.text, std::chrono::steady_clock::now()});
      if (errors_.size() > kKeptErrors) errors_.pop_front();
    }
    if (streaming_) queue_.push_back(std::move(event));
  }
  // take and claimError wait on the same condition for different things, so waking just one thread
  // could wake the wrong one.
  arrived_.notify_all();
}

void Events::startStreaming() {
  std::lock_guard<std::mutex> hold(mutex_);
  streaming_ = true;
}

// Returns all queued events in order of arrival, or an empty list when the timeout passes first.
std::vector<Event> Events::take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  arrived_.wait_for(hold, timeout, [&] { return !queue_.empty(); });
  std::vector<Event> taken(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return taken;
}

std::optional<std::string> Events::claimError(std::uint32_t code, const std::string& prefix,
                                              std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  auto matching = [&] {
    return std::find_if(errors_.begin(), errors_.end(), [&](const Error& e) {
      return !e.claimed && e.code == code && e.text.compare(0, prefix.size(), prefix) == 0;
    });
  };
  arrived_.wait_until(hold, deadline, [&] { return matching() != errors_.end(); });
  // The search is repeated because the wait yields no iterator; the oldest unclaimed match wins.
  const auto found = matching();
  if (found == errors_.end()) return std::nullopt;
  found->claimed = true;
  return found->text;
}

std::optional<std::string> Events::lastUnclaimedError(std::chrono::steady_clock::duration recent) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only the newest error is considered: once it is claimed, older unclaimed ones are not
  // reported.
  if (errors_.empty() || errors_.back().claimed) return std::nullopt;
  if (std::chrono::steady_clock::now() - errors_.back().arrived > recent) return std::nullopt;
  errors_.back().claimed = true;
  return errors_.back().text;
}

std::optional<std::uint32_t> ParseErrorCode(const std::string& name) {
  // Eight hexadecimal digits fill 32 bits, so a longer name would lose its leading digits in the
  // shift below.
  if (name.empty() || name.size() > 8) return std::nullopt;
  std::uint32_t code = 0;
  for (const char c : name) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return std::nullopt;
    // "1A" gives 1, then 1 * 16 + 10 = 26.
    code = (code << 4) | static_cast<std::uint32_t>(digit);
  }
  return code;
}

}  // namespace kro::cli
