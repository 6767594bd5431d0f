/*
 * Keeps replies in arrival order, so a linear search from the front meets the oldest match first.
 */
#include "wire/reply_table.h"

#include <algorithm>
#include <utility>

namespace kro {

void ReplyTable::file(ReplyRecord record) {
  if (records_.size() >= kCapacity) records_.pop_front();
  records_.push_back(std::move(record));
}

std::optional<ReplyRecord> ReplyTable::take(std::string_view name) {
  const auto found =
      std::find_if(records_.begin(), records_.end(), [&](const ReplyRecord& r) { return r.name == name; });
  if (found == records_.end()) return std::nullopt;
  // Moved out first, since the erase destroys the element `found` points to.
  ReplyRecord taken = std::move(*found);
  records_.erase(found);
  return taken;
}

}  // namespace kro
