/*
 * Lays out header and payload in one string: "abc" becomes "00000003abc", an empty payload
 * "00000000".
 */
#include "wire/frame.h"

namespace kro {

std::string Frame(std::string_view payload) {
  std::string frame(kFrameHeaderSize + payload.size(), '\0');
  ToHex8(static_cast<std::uint32_t>(payload.size()), frame.data());
  payload.copy(frame.data() + kFrameHeaderSize, payload.size());
  return frame;
}

}  // namespace kro
