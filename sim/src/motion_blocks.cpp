/*
 * Stores byte blocks in one map keyed by group and index, each method holding the mutex for its
 * whole body.
 */
#include "motion_blocks.h"

namespace kro::sim {

Code MotionBlocks::read(std::int64_t group, std::int64_t index, std::string& bytes) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = blocks_.find({group, index});
  if (found == blocks_.end()) return kNotFound;
  bytes = found->second;
  return kOk;
}

Code MotionBlocks::write(std::int64_t group, std::int64_t index, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto key = std::make_pair(group, index);
  // With 4096 blocks stored, a key already present passes, while a new one is refused before
  // operator[] below would insert it.
  if (blocks_.size() >= kMaxBlocks && blocks_.count(key) == 0) return kTooLarge;
  blocks_[key] = std::string(bytes);
  return kOk;
}

void MotionBlocks::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  blocks_.clear();
}

}  // namespace kro::sim
