// The variable descriptor of "GetVariables": a record of 156 bytes that the host lays out and
// the controller reads. The first 148 bytes name the variable (NUL-terminated); the
// controller's status code for it comes back into the little-endian 32-bit word at 148.
#pragma once

#include <cstddef>

namespace kro {

inline constexpr std::size_t kDescriptorSize = 156;
inline constexpr std::size_t kDescriptorNameSize = 148;
inline constexpr std::size_t kDescriptorStatusOffset = kDescriptorNameSize;

}  // namespace kro
