// A Machine for running programs without a controller: 16 VR entries, two real axes and a
// clock that moves only when the program waits, so every run is exact and instant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "axes.h"
#include "basic_compiler.h"
#include "basic_runtime.h"

namespace kro::sim::testing {

class TestMachine : public Machine {
 public:
  std::string output;
  std::vector<double> vrs = std::vector<double>(16, 0.0);
  Axes axes{2};
  std::int64_t clock = 0;

  void print(std::string_view text) override { output += text; }
  double readVr(std::int64_t i) override { return vrs.at(index(i)); }
  void writeVr(std::int64_t i, double value) override { vrs.at(index(i)) = value; }
  double commandPosition(std::int64_t a) override { return axes.commandPosition(axis(a)); }
  double feedbackPosition(std::int64_t a) override { return axes.feedbackPosition(axis(a)); }
  bool axisIdle(std::int64_t a) override { return axes.idle(axis(a)); }
  void setSpeed(std::int64_t a, double v) override { axes.setSpeed(axis(a), v); }
  void startMove(std::int64_t a, double target) override { axes.startMove(axis(a), target); }
  std::int64_t nowMs() override { return clock; }

  // One millisecond passes.
  void tick() {
    ++clock;
    axes.advance(1);
  }

 private:
  std::size_t index(std::int64_t i) const {
    if (i < 0 || i >= static_cast<std::int64_t>(vrs.size())) throw RuntimeError("VR index out of range");
    return static_cast<std::size_t>(i);
  }
  int axis(std::int64_t a) const {
    if (!axes.valid(a)) throw RuntimeError("axis out of range");
    return static_cast<int>(a);
  }
};

struct RunResult {
  bool compiled = false;
  bool failed = false;
  std::string output;
  int errorLine = 0;
  std::string error;  // compile or runtime error
};

// Compiles and runs `source` to its end, letting time pass while it waits. A run that does
// not end within a simulated minute is reported as failed with the error "did not end".
inline RunResult RunProgram(std::string_view source, TestMachine& machine) {
  RunResult result;
  const CompileResult compiled = Compile(source);
  if (!compiled.program) {
    result.errorLine = compiled.error.line;
    result.error = compiled.error.message;
    return result;
  }
  result.compiled = true;
  Execution execution(compiled.program);
  for (int steps = 0; steps < 1000000; ++steps) {
    const LineOutcome outcome = execution.runLine(machine);
    if (outcome == LineOutcome::kBlocked) machine.tick();
    if (outcome == LineOutcome::kEnded || outcome == LineOutcome::kFailed) {
      result.failed = outcome == LineOutcome::kFailed;
      result.errorLine = execution.errorLine();
      result.error = execution.error();
      result.output = machine.output;
      return result;
    }
    if (machine.clock > 60000) break;
  }
  result.failed = true;
  result.error = "did not end";
  result.output = machine.output;
  return result;
}

inline RunResult RunProgram(std::string_view source) {
  TestMachine machine;
  return RunProgram(source, machine);
}

}  // namespace kro::sim::testing
