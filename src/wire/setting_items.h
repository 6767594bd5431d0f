// The controller settings ("items") that the link itself reads or writes, and those the
// library answers from its own state. Every other item is the controller's business and
// travels by number as the host gives it.
#pragma once

#include <cstdint>

#include "api/kro.h"

// The numbers are named once, for hosts too, in kro.h; these are their C++ names.
namespace kro::setting {

inline constexpr std::int32_t kConnectionState = KRO_ITEM_CONNECTION_STATE;  // the library's own (0, 1, 2)
inline constexpr std::int32_t kLockState = KRO_ITEM_LOCK_STATE;              // read at connect into the lock flag
inline constexpr std::int32_t kLastErrorCode = KRO_ITEM_LAST_ERROR_CODE;     // local
inline constexpr std::int32_t kLastErrorText = KRO_ITEM_LAST_ERROR_TEXT;     // local, emptied when read
inline constexpr std::int32_t kConnectOption = KRO_ITEM_CONNECT_OPTION;      // written at connect
inline constexpr std::int32_t kData1Port = KRO_ITEM_DATA1_PORT;              // read at connect
inline constexpr std::int32_t kData2Port = KRO_ITEM_DATA2_PORT;              // read at connect
inline constexpr std::int32_t kControllerStatus = KRO_ITEM_CONTROLLER_STATUS;  // local: the last "CtrlStatus" text
inline constexpr std::int32_t kReceivedBytes = KRO_ITEM_RECEIVED_BYTES;        // local: bytes of pushed files

}  // namespace kro::setting
