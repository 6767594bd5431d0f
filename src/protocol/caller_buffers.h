// The caller's side of a command: the pointers an exported function was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/result_codes.h"

namespace kro {

// True when any of the pointers is null. The commands test their pointers after the lock
// flag and the connection state, so that a null argument never hides those codes.
template <typename... Pointers>
bool AnyNull(const Pointers*... pointers) {
  return ((pointers == nullptr) || ...);
}

// A caller's buffer for a value whose length the controller or a task decides, with its
// capacity and the out-parameter for the value's length. The functions that take no capacity
// pass kUnlimited: their caller has sized the buffer, and every value fits. The sized twins
// pass the capacity they were given; their rules are the same for every one of them:
//  - the value is written only when it fits, without a terminator; its full length is always
//    reported, so a caller whose buffer was too small learns how much it needs;
//  - a null buffer with capacity 0 asks for the length alone.
struct CallerBuffer {
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  char* data;
  std::size_t capacity;
  std::uint32_t* length;

  // The length is always needed; the buffer may be missing only when it has no room.
  bool valid() const { return length != nullptr && (data != nullptr || capacity == 0); }
  bool fits(std::size_t size) const { return size <= capacity; }

  // Writes `value` and its length when it fits; otherwise only the length, and says so.
  Result put(std::string_view value) const {
    *length = static_cast<std::uint32_t>(value.size());
    if (!fits(value.size())) return KRO_E_BUFFER_TOO_SMALL;
    if (!value.empty()) std::memcpy(data, value.data(), value.size());
    return KRO_OK;
  }
};

// The buffer of a function that takes no capacity, and of its sized twin.
inline CallerBuffer Unsized(char* data, std::uint32_t* length) { return {data, CallerBuffer::kUnlimited, length}; }
inline CallerBuffer Sized(char* data, std::uint32_t capacity, std::uint32_t* length) {
  return {data, capacity, length};
}

}  // namespace kro
