#include "buffers.h"

#include <memory>

namespace kro::cli {

char* TextBuffer() {
  static const std::unique_ptr<char[]> buffer(new char[kTextCapacity]);
  return buffer.get();
}

std::string TextOf(std::uint32_t length) {
  return std::string(TextBuffer(), length < kTextCapacity ? length : kTextCapacity);
}

}  // namespace kro::cli
