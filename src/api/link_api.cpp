// Exported functions of the link and of the settings.
#include <cstring>
#include <string>

#include "api/guard.h"
#include "protocol/caller_buffers.h"
#include "commands/connect.h"
#include "commands/settings.h"
#include "kro.h"
#include "link/link_state.h"
#include "transfer/pushed_files.h"

using namespace kro;

KRO_API(uint32_t) KRO_SockConnect(const char* host, const char* port, int32_t option) {
  return Guarded([&] {
    InstallPushedFileHandler();
    return SockConnect(host, port, option);
  });
}

KRO_API(uint32_t) KRO_SockDisconnect(void) {
  return Guarded([] { return SockDisconnect(); });
}

KRO_API(uint32_t) KRO_IsSockConnect(void) {
  return Guarded([] { return IsSockConnect(); });
}

KRO_API(uint32_t) KRO_GetCtrInfo(int32_t item, int32_t subIndex, char* value, uint32_t* valueLength) {
  return Guarded([&]() -> Result {
    if (valueLength != nullptr) *valueLength = 0;
    if (Link().connectionState == 0) return KRO_E_NOT_CONNECTED;
    if (value == nullptr || valueLength == nullptr) return KRO_E_INVALID_ARGUMENT;
    std::string text;
    const Result r = GetCtrInfo(item, subIndex, text);
    if (r == KRO_OK) WriteToCaller(text, value, valueLength);
    return r;
  });
}

KRO_API(uint32_t) KRO_SetCtrInfo(int32_t item, const char* value, uint32_t length) {
  return Guarded([&] {
    const std::size_t size = value == nullptr ? 0 : strnlen(value, length);
    return SetCtrInfo(item, std::string_view(value == nullptr ? "" : value, size));
  });
}

KRO_API(uint32_t) KRO_GetMotionInfo(uint32_t group, int32_t index, char* data) {
  return Guarded([&]() -> Result {
    if (Link().connectionState == 0) return KRO_E_NOT_CONNECTED;
    if (data == nullptr) return KRO_E_INVALID_ARGUMENT;
    std::string block;
    const Result r = GetMotionInfo(group, index, block);
    if (r == KRO_OK && !block.empty()) std::memcpy(data, block.data(), block.size());
    return r;
  });
}

KRO_API(uint32_t) KRO_SetMotionInfo(uint32_t group, uint32_t index, const char* data, int32_t length) {
  return Guarded([&]() -> Result {
    if (Link().connectionState == 0) return KRO_E_NOT_CONNECTED;
    if (length < 0 || (data == nullptr && length > 0)) return KRO_E_INVALID_ARGUMENT;
    return SetMotionInfo(group, index, std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(length)));
  });
}
