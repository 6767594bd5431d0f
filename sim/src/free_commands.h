// Free commands: the texts a host sends with "Command", typed as at a controller's terminal,
// and the variable references of "GetVariables". Both reuse the BASIC's expressions, so a
// host can ask for anything a program could compute from the globals and the axes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "basic_runtime.h"
#include "result_codes.h"

namespace kro::sim {

struct FreeCommandContext {
  Machine& machine;
  // The value of `variable` in the task of `program`; none when there is no such task or
  // variable.
  std::function<std::optional<double>(std::string_view program, std::string_view variable)> programVariable;
  std::string firmwareVersion;
};

// Runs one free command and writes its answer text:
//   ?expr or PRINT expr[; ...]   the value (no line end)
//   VR(i) = expr                 "" ; SPEED a, v / MOVE a, d / MOVEABS a, p   ""
//   VAR program variable         the variable's value in the program's task
//   VERSION                      the firmware version
// kUnknownCommand for a first word that is none of these; kBadArgument for a known command
// that does not parse or fails (an index out of range); kAxisBusy for a move on an axis that
// is still moving; kNotFound for VAR of an unknown task or variable.
Code RunFreeCommand(std::string_view text, FreeCommandContext& context, std::string& answer);

// One variable reference of GetVariables: "program:variable" for a program's variable, or an
// expression over the globals and the axes ("VR(12)", "DPOS(0)", "MPOS(1)").
Code ReadReference(std::string_view reference, FreeCommandContext& context, double& value);

}  // namespace kro::sim
