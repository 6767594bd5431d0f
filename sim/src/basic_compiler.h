// Compiling the simulator's BASIC (the dialect is described in docs/sim-basic.md).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "basic_program.h"

namespace kro::sim {

struct CompileError {
  int line = 0;  // 1-based source line
  std::string message;
};

struct CompileResult {
  ProgramPtr program;  // null when the source does not compile
  CompileError error;
};

// Programs longer than this are refused: a controller's program memory is finite, and the
// simulator should not spend seconds on a file that was never meant as a program.
inline constexpr std::size_t kMaxSourceSize = 1 << 20;

CompileResult Compile(std::string_view source);

// One statement typed at the controller (a free command): PRINT, an assignment to VR, SPEED,
// MOVE or MOVEABS. Program variables, blocks, jumps and waits are refused.
struct StatementResult {
  std::unique_ptr<Op> op;  // null on error
  std::string error;
};

StatementResult CompileStatement(std::string_view text);

}  // namespace kro::sim
