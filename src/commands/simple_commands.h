// The simple command family: one command, one result code, no other output.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

enum class SimpleCommand : std::uint8_t {
  kCompile,
  kRlsCompile,
  kDbCompile,
  kRun,
  kStop,
  kDbInit,
  kDbQuit,
  kDbBreakpoint,
  kDbClearpoint,
  kDbDeletepoints,
  kResetCtrl,
  kWriteInitial,
  kResetMotion,
  kDeleteDcypSource,
};

// Sends `command` with the arguments its row takes (`name`, and `point` in signed decimal)
// and returns the controller's code, the whole reply body read as hexadecimal. Checks in
// order: the lock flag where the row says so, the connection state the row requires, then a
// null `name` where the row takes one (KRO_E_INVALID_ARGUMENT). ResetCtrl waits for no reply:
// it returns KRO_OK as soon as it is sent. Texts are sent
// whole whatever their length.
Result RunSimpleCommand(LinkState& link, SimpleCommand command, const char* name = nullptr, std::int32_t point = 0);

}  // namespace kro
