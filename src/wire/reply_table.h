// The reply table: replies read on the command channel that no wait has taken yet.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>

#include "wire/reply.h"

namespace kro {

// Records are filed at the end and taken from anywhere, the oldest of a name first. A reply
// that arrives too late for its command stays here until a later wait for its name takes it:
// the controller's protocol relies on that. A controller that keeps sending replies nobody
// asked for must not grow the table without end, so beyond kCapacity records the oldest one
// is dropped.
class ReplyTable {
 public:
  static constexpr std::size_t kCapacity = 1024;

  void file(ReplyRecord record);
  // The oldest record whose name equals `name` exactly (case-sensitive), taken out.
  std::optional<ReplyRecord> take(std::string_view name);
  void clear() { records_.clear(); }
  std::size_t size() const { return records_.size(); }

 private:
  std::deque<ReplyRecord> records_;
};

}  // namespace kro
