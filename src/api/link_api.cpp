// Exported functions of the link and of the settings.
#include "api/guard.h"
#include "api/process_link.h"
#include "commands/connect.h"
#include "commands/settings.h"
#include "kro.h"

using namespace kro;

KRO_API(uint32_t) KRO_SockConnect(const char* host, const char* port, int32_t option) {
  return Guarded([&] { return SockConnect(ProcessLink(), host, port, option); });
}

KRO_API(uint32_t) KRO_SockDisconnect(void) {
  return Guarded([] { return SockDisconnect(ProcessLink()); });
}

KRO_API(uint32_t) KRO_IsSockConnect(void) {
  return Guarded([] { return IsSockConnect(ProcessLink()); });
}

KRO_API(uint32_t) KRO_GetCtrInfo(int32_t item, int32_t subIndex, char* value, uint32_t* valueLength) {
  return Guarded([&] { return GetCtrInfo(ProcessLink(), item, subIndex, Unsized(value, valueLength)); });
}
KRO_API(uint32_t) KRO_GetCtrInfoSized(int32_t item, int32_t subIndex, char* value, uint32_t capacity,
                                      uint32_t* valueLength) {
  return Guarded([&] { return GetCtrInfo(ProcessLink(), item, subIndex, Sized(value, capacity, valueLength)); });
}

KRO_API(uint32_t) KRO_SetCtrInfo(int32_t item, const char* value, uint32_t length) {
  return Guarded([&] { return SetCtrInfo(ProcessLink(), item, value, length); });
}

KRO_API(uint32_t) KRO_GetMotionInfo(uint32_t group, int32_t index, char* data) {
  uint32_t unreported = 0;  // this form reports no length
  return Guarded([&] { return GetMotionInfo(ProcessLink(), group, index, Unsized(data, &unreported)); });
}
KRO_API(uint32_t) KRO_GetMotionInfoSized(uint32_t group, int32_t index, char* data, uint32_t capacity,
                                         uint32_t* dataLength) {
  return Guarded([&] { return GetMotionInfo(ProcessLink(), group, index, Sized(data, capacity, dataLength)); });
}

KRO_API(uint32_t) KRO_SetMotionInfo(uint32_t group, uint32_t index, const char* data, int32_t length) {
  return Guarded([&] { return SetMotionInfo(ProcessLink(), group, index, data, length); });
}
