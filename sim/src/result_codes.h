// The simulated controller's own result codes. They travel as 8 hexadecimal digits in replies
// and lie outside the library's range (0x90000000 to 0x90000132), so a host can always tell a
// refusal of the controller from a failure of its own link.
#pragma once

#include <cstdint>

namespace kro::sim {

using Code = std::uint32_t;

inline constexpr Code kOk = 0;
inline constexpr Code kUnknownCommand = 0xA0000001;  // command word or free command not known
inline constexpr Code kBadArgument = 0xA0000002;     // a field is missing, malformed or out of its range
inline constexpr Code kNotFound = 0xA0000003;        // no such file, program, task, item, variable or block
inline constexpr Code kDigestMismatch = 0xA0000004;  // a received file does not match its digest
inline constexpr Code kCompileError = 0xA0000005;    // the program does not compile (LastError tells where)
inline constexpr Code kNotCompiled = 0xA0000006;     // no compiled image of the present source
inline constexpr Code kTaskBusy = 0xA0000007;        // the program's task is running or being debugged
inline constexpr Code kRuntimeError = 0xA0000008;    // a task stopped on an error (LastError tells where)
inline constexpr Code kLocked = 0xA0000009;          // refused while the controller is locked
inline constexpr Code kWrongPassword = 0xA000000A;   // the digest is not the controller's password
inline constexpr Code kNotDebugging = 0xA000000B;    // the program is not in debug mode
inline constexpr Code kNoStatement = 0xA000000C;     // a breakpoint on a line without a statement
inline constexpr Code kReadOnly = 0xA000000D;        // a setting that cannot be written
inline constexpr Code kAxisBusy = 0xA000000E;        // a free move on an axis that is still moving
inline constexpr Code kStoreFailed = 0xA000000F;     // the store directory could not be written
inline constexpr Code kTooLarge = 0xA0000010;        // a frame, file or reply beyond the simulator's limits
inline constexpr Code kInlineSeparator = 0xA0000011; // a project file to send inline holds "|"
inline constexpr Code kBadProject = 0xA0000012;      // a project file that cannot be read, or a second one
inline constexpr Code kNoKey = 0xA0000013;           // an encrypted program, and the simulator has no key
inline constexpr Code kCannotDecrypt = 0xA0000014;   // an encrypted program the key does not decrypt
inline constexpr Code kReaderBehind = 0xA0000015;    // a host let 16 MiB of pushes pile up unread: its data channel closes

}  // namespace kro::sim
