// KRO_GetResultText: every code as a short English text; KRO_GetVersion.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/guard.h"
#include "kro.h"

using namespace kro;

KRO_API(uint32_t) KRO_GetResultText(uint32_t code, char* buffer, uint32_t capacity, uint32_t* length) {
  return GuardedAside([&]() -> Result {
    // A null buffer is allowed with capacity 0, which lets a host ask for the length first.
    if (buffer == nullptr && capacity > 0) return KRO_E_INVALID_ARGUMENT;
    const std::string text = ResultText(code);
    // The full length without the terminator, even when the text is cut: "success" with capacity 5
    // gives "succ", length 7 and KRO_OK.
    if (length != nullptr) *length = static_cast<std::uint32_t>(text.size());
    if (capacity > 0) {
      // Capacity is at least 1 here; at 0 the unsigned subtraction would wrap.
      const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
    }
    return KRO_OK;
  });
}

KRO_API(uint32_t) KRO_GetVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (major != nullptr) *major = KRO_VERSION_MAJOR;
  if (minor != nullptr) *minor = KRO_VERSION_MINOR;
  if (patch != nullptr) *patch = KRO_VERSION_PATCH;
  return KRO_OK;
}
