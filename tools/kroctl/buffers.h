// Values of the controller's length, read through the library's sized functions: kroctl never
// guesses a buffer size that a controller's value could overrun. A sized function writes the
// value only when it fits and reports its full length either way; when it did not fit it
// returns KRO_E_BUFFER_TOO_SMALL having consumed nothing (a reply is held for the retry), so
// the buffer is grown to the length and the call made again. Task output may grow between two
// calls, hence a loop rather than a single retry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kro::cli {

// `call(buffer, capacity, &length)`: one call of a sized function.
using SizedCall = std::function<std::uint32_t(char* buffer, std::uint32_t capacity, std::uint32_t* length)>;

struct SizedValue {
  std::uint32_t code;  // the function's code (never KRO_E_BUFFER_TOO_SMALL)
  std::string value;   // the value when `code` is KRO_OK, else empty
};

// Reads one value, starting with a buffer of `guess` bytes.
SizedValue ReadSized(const SizedCall& call, std::uint32_t guess = 4096);

}  // namespace kro::cli
