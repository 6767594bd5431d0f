// Reply bodies held back for a caller's retry. When a value from the controller does not fit
// the caller's buffer, nothing may be lost: the reply that carried it is held, and the same
// request repeated by the same thread with a larger buffer is answered from it, without a
// second exchange (which might not return the same value, and which a free command with an
// effect must not cause twice).
//
// A hold belongs to the host thread that made it, known by a serial number that no other thread
// is ever given (a std::thread::id is handed to a new thread as soon as an old one has ended),
// and it answers only that thread's very next call: every exported call counts itself
// (CountHostCall), so any call in between, also one that fails before it reaches the
// controller, ends the hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kro {

// Counts a call of an exported function on the calling thread. Called on entry of every export
// that queries, commands or changes anything; a hold made during one call answers only the
// next one.
void CountHostCall();

class HeldReplies {
 public:
  // Holds `body`, the reply to `request`, for the calling thread: whatever that thread held
  // before is dropped. `request` is the command text, which names the function (each command
  // word is sent by one function only) and carries every argument that shapes the answer. At
  // most kCapacity threads hold a reply at a time; the oldest hold goes first, so a host whose
  // threads never retry (or end before they do) cannot make the holds grow.
  void hold(std::uint64_t lifetime, std::string_view request, std::string body);

  // Takes the calling thread's hold. It is returned when it answers this very request within
  // the same link lifetime, and this is the thread's next call after the one that held it;
  // otherwise it is dropped, so a hold never outlives the next call of its thread.
  std::optional<std::string> take(std::uint64_t lifetime, std::string_view request);

  // Drops the calling thread's hold: any other exchange of that thread ends its chance to retry.
  void drop();

  void clear();

  static constexpr std::size_t kCapacity = 16;

 private:
  struct Entry {
    std::uint64_t thread;  // the holder's serial
    std::uint64_t call;    // the holder's call that made the hold
    std::uint64_t lifetime;
    std::string request;
    std::string body;
  };

  std::mutex lock_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace kro
