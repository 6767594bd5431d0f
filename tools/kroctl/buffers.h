// Caller buffers for the library's outputs. The library takes no capacity: the caller sizes
// each buffer for the longest value the controller may send. kroctl reads texts of unknown
// length (listings, replies, gathered task output), so it uses one generous buffer for all of
// them; it runs one exchange at a time, so one buffer serves every call.
#pragma once

#include <cstdint>
#include <string>

namespace kro::cli {

constexpr std::uint32_t kTextCapacity = 16u * 1024u * 1024u;

// The shared buffer, allocated on first use.
char* TextBuffer();

// The first `length` bytes of the shared buffer.
std::string TextOf(std::uint32_t length);

}  // namespace kro::cli
