// The caller's side of a command: the pointers an exported function was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kro {

// True when any of the pointers is null. The commands test their pointers after the lock
// flag and the connection state, so that a null argument never hides those codes.
template <typename... Pointers>
bool AnyNull(const Pointers*... pointers) {
  return ((pointers == nullptr) || ...);
}

// Copies `value` into a caller's buffer, without a terminator and without touching the buffer
// when `value` is empty, and its byte count into `*length`. The caller has sized the buffer:
// no capacity crosses the interface.
inline void WriteToCaller(std::string_view value, char* buffer, std::uint32_t* length) {
  if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
  *length = static_cast<std::uint32_t>(value.size());
}

}  // namespace kro
