// Reply bodies held back for a caller's retry. When a value from the controller does not fit
// the caller's buffer, nothing may be lost: the reply that carried it is held, and the same
// request repeated by the same thread with a larger buffer is answered from it, without a
// second exchange (which might not return the same value, and which a free command with an
// effect must not cause twice).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kro {

class HeldReplies {
 public:
  // Holds `body`, the reply to `request`, for the calling thread: whatever that thread held
  // before is dropped. At most kCapacity threads hold a reply at a time; the oldest hold goes
  // first, so a host whose threads never retry cannot make the holds grow.
  void hold(std::uint64_t lifetime, std::string_view request, std::string body);

  // Takes the calling thread's hold. It is returned when it answers this very request within
  // the same link lifetime; otherwise it is dropped, so a hold never outlives the next call
  // of its thread.
  std::optional<std::string> take(std::uint64_t lifetime, std::string_view request);

  // Drops the calling thread's hold: any other exchange of that thread ends its chance to retry.
  void drop();

  void clear();

  static constexpr std::size_t kCapacity = 16;

 private:
  struct Entry {
    std::thread::id thread;
    std::uint64_t lifetime;
    std::string request;
    std::string body;
  };

  std::mutex lock_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace kro
