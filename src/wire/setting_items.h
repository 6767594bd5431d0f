// The controller settings ("items") that the link itself reads or writes, and those the
// library answers from its own state. Every other item is the controller's business and
// travels by number as the host gives it.
#pragma once

#include <cstdint>

namespace kro::setting {

inline constexpr std::int32_t kConnectionState = 3;  // the library's own connection state (0, 1, 2)
inline constexpr std::int32_t kLockState = 5;        // read at connect into the lock flag
inline constexpr std::int32_t kLastErrorCode = 7;    // local: the controller's last error code
inline constexpr std::int32_t kLastErrorText = 8;    // local: its last error text, emptied when read
inline constexpr std::int32_t kConnectOption = 12;   // written at connect from the host's option
inline constexpr std::int32_t kData1Port = 13;       // read at connect: data channel 1's port
inline constexpr std::int32_t kData2Port = 14;       // read at connect: data channel 2's port
inline constexpr std::int32_t kControllerStatus = 32;  // local: the last "CtrlStatus" text
inline constexpr std::int32_t kReceivedBytes = 33;     // local: bytes of pushed files since GetKROFiles

}  // namespace kro::setting
