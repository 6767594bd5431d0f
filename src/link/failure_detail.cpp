#include "link/failure_detail.h"

#include <algorithm>

#include "link/thread_serial.h"
#include "wire/hex.h"

namespace kro {

namespace {

// Threads that fail on one link: more than this, and the detail of the thread that has read
// or failed least recently goes.
constexpr std::size_t kMaxThreads = 64;
// The controller's reports kept for refusals still to be explained.
constexpr std::size_t kMaxControllerErrors = 32;

bool IsControllerCode(Result code) {
  return code != KRO_OK && (code < 0x90000000u || code > 0x90000132u);
}

}  // namespace

std::uint64_t FailureDetail::mark() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sequence_;
}

FailureDetail::Entry* FailureDetail::find(std::uint64_t thread) {
  for (Entry& entry : entries_)
    if (entry.thread == thread) return &entry;
  return nullptr;
}

void FailureDetail::record(Result code, std::string notes, std::uint64_t mark) {
  std::string text = ResultText(code);
  if (!notes.empty()) text.append(": ").append(notes);
  const std::uint64_t thread = ThreadSerial();

  std::lock_guard<std::mutex> hold(lock_);
  Entry* entry = find(thread);
  if (entry == nullptr) {
    if (entries_.size() >= kMaxThreads) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.used < b.used; }));
    }
    entries_.emplace_back();
    entry = &entries_.back();
    entry->thread = thread;
  }
  entry->used = ++uses_;
  entry->code = code;
  entry->mark = mark;
  entry->text = std::move(text);
  entry->awaiting = IsControllerCode(code);
  if (!entry->awaiting) return;
  // The controller may have sent its text before its refusing reply was read.
  for (ControllerError& error : errors_) {
    if (!error.claimed && error.code == code && error.sequence > mark) {
      error.claimed = true;
      entry->text.append(": ").append(error.text);
      entry->awaiting = false;
      return;
    }
  }
}

void FailureDetail::controllerError(std::string_view code, std::string_view text) {
  const std::uint32_t value = ParseHex(code);
  std::lock_guard<std::mutex> hold(lock_);
  const std::uint64_t sequence = ++sequence_;
  // The oldest refusal of this code that is still waiting for its text takes it.
  Entry* waiting = nullptr;
  for (Entry& entry : entries_)
    if (entry.awaiting && entry.code == value && entry.mark < sequence && (!waiting || entry.used < waiting->used))
      waiting = &entry;
  if (waiting != nullptr) {
    waiting->text.append(": ").append(text);
    waiting->awaiting = false;
    arrived_.notify_all();
    return;
  }
  if (errors_.size() >= kMaxControllerErrors) errors_.pop_front();
  errors_.push_back(ControllerError{sequence, value, std::string(text)});
}

std::string FailureDetail::read(std::chrono::milliseconds wait) {
  const std::uint64_t thread = ThreadSerial();
  std::unique_lock<std::mutex> hold(lock_);
  Entry* entry = find(thread);
  if (entry == nullptr) return {};
  if (entry->awaiting && wait.count() > 0 && !closed_) {
    arrived_.wait_for(hold, wait, [&] {
      entry = find(thread);
      return closed_ || entry == nullptr || !entry->awaiting;
    });
    if (entry == nullptr) return {};
  }
  entry->used = ++uses_;
  return entry->text;
}

void FailureDetail::close() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  arrived_.notify_all();
}

void FailureDetail::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
  errors_.clear();
  closed_ = false;
}

}  // namespace kro
