// What the simulated controller says it is, in the settings and in free commands.
#pragma once

namespace kro::sim {

inline constexpr const char* kModel = "KRO-SIM";
inline constexpr const char* kFirmwareVersion = "1.0.0";
inline constexpr const char* kSerialNumber = "SIM-000001";
// Tasks that may run (or be debugged) at once.
inline constexpr int kMaxTasks = 16;

}  // namespace kro::sim
