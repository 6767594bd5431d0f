// Exported functions of the link and of the settings, with their handle twins.
#include "api/link_call.h"
#include "commands/connect.h"
#include "commands/settings.h"
#include "kro.h"

using namespace kro;

namespace {

// Takes the link first, as OnProcessLink and OnHandle both call their operation, so one adapter
// serves both exports. It packs the two caller pointers into the single buffer argument of
// GetCtrInfo; no capacity travels with them, so only the caller knows how much room value has.
Result GetCtrInfoUnsized(LinkState& link, int32_t item, int32_t subIndex, char* value, uint32_t* valueLength) {
  return GetCtrInfo(link, item, subIndex, Unsized(value, valueLength));
}
// Same operation as the unsized form, but the buffer carries its capacity: a call with capacity
// 256 reaches GetCtrInfo as Sized(value, 256, valueLength).
Result GetCtrInfoOfCapacity(LinkState& link, int32_t item, int32_t subIndex, char* value, uint32_t capacity,
                            uint32_t* valueLength) {
  return GetCtrInfo(link, item, subIndex, Sized(value, capacity, valueLength));
}
// The length lands in a local that outlives the GetMotionInfo call, so the buffer has a valid
// place to write it although the caller gave none.
Result GetMotionInfoUnsized(LinkState& link, uint32_t group, int32_t index, char* data) {
  uint32_t unreported = 0;  // this form reports no length
  return GetMotionInfo(link, group, index, Unsized(data, &unreported));
}
Result GetMotionInfoOfCapacity(LinkState& link, uint32_t group, int32_t index, char* data, uint32_t capacity,
                               uint32_t* dataLength) {
  return GetMotionInfo(link, group, index, Sized(data, capacity, dataLength));
}

}  // namespace

KRO_API(uint32_t) KRO_SockConnect(const char* host, const char* port, int32_t option) {
  return OnProcessLink(SockConnect, host, port, option);
}
// A null handle gives KRO_E_INVALID_ARGUMENT and one being destroyed KRO_E_LINK_CLOSING, both
// before SockConnect runs. Failures of SockConnect itself are also recorded on the link, for
// KRO_LinkGetDetail.
KRO_API(uint32_t) KRO_LinkSockConnect(KRO_Link* link, const char* host, const char* port, int32_t option) {
  return OnHandle(link, SockConnect, host, port, option);
}

KRO_API(uint32_t) KRO_SockDisconnect(void) { return OnProcessLink(SockDisconnect); }
// Leaves the handle allocated; KRO_LinkDestroy is what frees it, after waiting for calls like this
// one to finish.
KRO_API(uint32_t) KRO_LinkSockDisconnect(KRO_Link* link) { return OnHandle(link, SockDisconnect); }

KRO_API(uint32_t) KRO_IsSockConnect(void) { return OnProcessLink(IsSockConnect); }
// The answer is the result code itself, as there is no out parameter. OnHandle records any answer
// other than KRO_OK as a failure, so polling this adds to the link's failure detail.
KRO_API(uint32_t) KRO_LinkIsSockConnect(KRO_Link* link) { return OnHandle(link, IsSockConnect); }

KRO_API(uint32_t) KRO_GetCtrInfo(int32_t item, int32_t subIndex, char* value, uint32_t* valueLength) {
  return OnProcessLink(GetCtrInfoUnsized, item, subIndex, value, valueLength);
}
KRO_API(uint32_t) KRO_LinkGetCtrInfo(KRO_Link* link, int32_t item, int32_t subIndex, char* value,
                                     uint32_t* valueLength) {
  return OnHandle(link, GetCtrInfoUnsized, item, subIndex, value, valueLength);
}
KRO_API(uint32_t) KRO_GetCtrInfoSized(int32_t item, int32_t subIndex, char* value, uint32_t capacity,
                                      uint32_t* valueLength) {
  return OnProcessLink(GetCtrInfoOfCapacity, item, subIndex, value, capacity, valueLength);
}
// A retry with a larger buffer is a new counted call, while reading the detail in between is not,
// so the held reply can still be found.
KRO_API(uint32_t) KRO_LinkGetCtrInfoSized(KRO_Link* link, int32_t item, int32_t subIndex, char* value,
                                          uint32_t capacity, uint32_t* valueLength) {
  return OnHandle(link, GetCtrInfoOfCapacity, item, subIndex, value, capacity, valueLength);
}

KRO_API(uint32_t) KRO_SetCtrInfo(int32_t item, const char* value, uint32_t length) {
  return OnProcessLink(SetCtrInfo, item, value, length);
}
KRO_API(uint32_t) KRO_LinkSetCtrInfo(KRO_Link* link, int32_t item, const char* value, uint32_t length) {
  return OnHandle(link, SetCtrInfo, item, value, length);
}

KRO_API(uint32_t) KRO_GetMotionInfo(uint32_t group, int32_t index, char* data) {
  return OnProcessLink(GetMotionInfoUnsized, group, index, data);
}
KRO_API(uint32_t) KRO_LinkGetMotionInfo(KRO_Link* link, uint32_t group, int32_t index, char* data) {
  return OnHandle(link, GetMotionInfoUnsized, group, index, data);
}
KRO_API(uint32_t) KRO_GetMotionInfoSized(uint32_t group, int32_t index, char* data, uint32_t capacity,
                                         uint32_t* dataLength) {
  return OnProcessLink(GetMotionInfoOfCapacity, group, index, data, capacity, dataLength);
}
KRO_API(uint32_t) KRO_LinkGetMotionInfoSized(KRO_Link* link, uint32_t group, int32_t index, char* data,
                                             uint32_t capacity, uint32_t* dataLength) {
  return OnHandle(link, GetMotionInfoOfCapacity, group, index, data, capacity, dataLength);
}

// The signs are swapped against the get form: here index is unsigned and length signed. No range
// check happens at this level; both go on to SetMotionInfo.
KRO_API(uint32_t) KRO_SetMotionInfo(uint32_t group, uint32_t index, const char* data, int32_t length) {
  return OnProcessLink(SetMotionInfo, group, index, data, length);
}
KRO_API(uint32_t) KRO_LinkSetMotionInfo(KRO_Link* link, uint32_t group, uint32_t index, const char* data,
                                        int32_t length) {
  return OnHandle(link, SetMotionInfo, group, index, data, length);
}
