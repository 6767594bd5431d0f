// Frames as the controller may send them: any header, any length claim, a stream cut anywhere.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "byte_source.h"
#include "wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSource source{data, size};
  try {
    for (;;) {
      const std::string payload = kro::ReadMessage(source);
      if (payload.size() > size) __builtin_trap();  // never more than the bytes that came
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
