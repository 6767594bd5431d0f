// Frames as the controller may send them: any header, any length claim, a stream cut anywhere.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/frame.h"

namespace {
struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  void readInto(std::size_t n, char* into) {
    if (n > size - at) throw std::runtime_error("end of stream");
    for (std::size_t i = 0; i < n; ++i) into[i] = static_cast<char>(data[at + i]);
    at += n;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes source{data, size};
  try {
    for (;;) {
      const std::string payload = kro::ReadMessage(source);
      if (payload.size() > size) __builtin_trap();  // never more than the bytes that came
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
