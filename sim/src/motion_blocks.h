// Motion data blocks (SetMotionVars, GetMotionVars): bytes a host stores under a group and an
// index and reads back unchanged. Nothing else in the controller looks at them, so they have a
// lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "result_codes.h"

namespace kro::sim {

class MotionBlocks {
 public:
  static constexpr std::size_t kMaxBlocks = 4096;

  // kNotFound for a block never written.
  Code read(std::int64_t group, std::int64_t index, std::string& bytes) const;
  // kTooLarge for a new block beyond kMaxBlocks; an existing one may always be replaced.
  Code write(std::int64_t group, std::int64_t index, std::string_view bytes);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> blocks_;
};

}  // namespace kro::sim
