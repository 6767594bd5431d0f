/*
 * Reads a value of unknown length by calling again with a larger buffer until it fits.
 */
#include "buffers.h"

#include "kro.h"

namespace kro::cli {

SizedValue ReadSized(const SizedCall& call, std::uint32_t guess) {
  std::string buffer(guess, '\0');
  for (;;) {
    std::uint32_t length = 0;
    const std::uint32_t code = call(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length);
    // Growing only when length exceeds the buffer means each retry has more room.
    if (code == KRO_E_BUFFER_TOO_SMALL && length > buffer.size()) {
      buffer.resize(length);
      continue;
    }
    if (code != KRO_OK) return {code, {}};
    buffer.resize(length);
    return {code, std::move(buffer)};
  }
}

}  // namespace kro::cli
