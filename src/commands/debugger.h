// Debugger stepping and the listing of local variables: commands whose reply carries, after
// the result code, one field of data.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"

namespace kro {

enum class DebugStep : std::uint8_t { kRun, kContinue, kStep, kNext, kPause };

// Sends the step command for program `name` (needs state 1; all but DbRun are refused while
// the controller is locked; then a null argument is KRO_E_INVALID_ARGUMENT). On the code 0
// `*debugValue` receives the reply's second field read as hexadecimal, and keeps its value
// when that field is empty. Outputs are untouched on every failure.
Result RunDebugStep(LinkState& link, DebugStep step, const char* name, std::uint32_t* debugValue);

// The controller's listing of the local variables of `name` in `scope`: on the code 0 the
// bytes of the reply's second field go to `vars` (no terminator; nothing written when the
// field is empty) and their count to `*varsLength`, by the caller-buffer rules. The listing
// ends at the next "|". Checks as the refused step commands do. Both outputs are untouched on
// any failure but a buffer too small, which gets the length alone.
Result GetDebugLocalVars(LinkState& link, const char* name, const char* scope, const CallerBuffer& vars);

}  // namespace kro
