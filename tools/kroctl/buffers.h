// Caller buffers for the library's outputs. The library takes no capacity: the caller sizes
// each buffer for the longest value the controller may send, and a reply may carry anything
// up to the largest frame, just under 4 GiB. kroctl reads values of unknown length (listings,
// replies, motion data, gathered task output), so it uses one buffer of that size for all of
// them: address space only, whose pages the system provides as the library writes into them.
// kroctl runs one exchange at a time, so one buffer serves every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kro::cli {

// The bytes the shared buffer holds.
std::size_t TextCapacity();

// The shared buffer, reserved on first use.
char* TextBuffer();

// The first `length` bytes of the shared buffer.
std::string TextOf(std::uint32_t length);

}  // namespace kro::cli
