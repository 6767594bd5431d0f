// Running a compiled program: one Execution per task. The program reaches the rest of the
// controller only through a Machine, so the interpreter can be run and tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "basic_program.h"

namespace kro::sim {

// A failure while a program runs (division by zero, an index out of range, ...). Machines
// throw it too, for the errors that only they can see.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a running program can see and touch outside itself. Every member may throw
// RuntimeError.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual void print(std::string_view text) = 0;
  virtual double readVr(std::int64_t index) = 0;
  virtual void writeVr(std::int64_t index, double value) = 0;
  virtual double commandPosition(std::int64_t axis) = 0;
  virtual double feedbackPosition(std::int64_t axis) = 0;
  virtual bool axisIdle(std::int64_t axis) = 0;
  // Only called with a speed that CheckedSpeed accepts.
  virtual void setSpeed(std::int64_t axis, double unitsPerSecond) = 0;
  // Only called for an idle axis.
  virtual void startMove(std::int64_t axis, double target) = 0;
  virtual std::int64_t nowMs() = 0;
};

// Evaluates an expression; `variables` holds the values by slot.
double Evaluate(const Expression& expression, Machine& machine, const std::vector<double>& variables);

// `value` as an integer, or RuntimeError("<what> must be a whole number").
std::int64_t WholeNumber(double value, const char* what);

// `unitsPerSecond` when it is a speed an axis can run at (positive and finite), otherwise
// RuntimeError("speed must be positive").
double CheckedSpeed(double unitsPerSecond);

// The text one PRINT writes, line end included when it has one.
std::string PrintText(const Op& print, Machine& machine, const std::vector<double>& variables);

enum class LineOutcome {
  kDone,     // one line finished; the next one is ready
  kBlocked,  // waiting (WAIT, or an axis still moving); call again later
  kEnded,    // END, or past the last line
  kFailed,   // a runtime error; see error()
};

class Execution {
 public:
  explicit Execution(ProgramPtr program);

  // Runs the rest of the present line: the operations of one source line, in order, until the
  // program leaves the line (a jump backward, as at the end of a loop, also leaves it, so one
  // call always ends). A call that blocks resumes where it stopped.
  LineOutcome runLine(Machine& machine);

  // The line of the operation that runs next; 0 once the program has ended or failed.
  int line() const;
  // True when nothing of the present line has run yet.
  bool atLineStart() const { return atLineStart_; }
  // GOSUB levels not yet returned from.
  std::size_t callDepth() const { return calls_.size(); }
  bool finished() const { return ended_ || failed_; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  int errorLine() const { return errorLine_; }
  std::uint64_t linesRun() const { return linesRun_; }
  const Program& program() const { return *program_; }

  // The variables assigned so far, in the order the program names them: count=3;speed=12.5
  std::string listing() const;
  // A variable's value by name (any case); none when the program has no such variable.
  std::optional<double> variable(std::string_view name) const;

 private:
  struct Call {
    int returnTo;
    int line;
  };
  // Runs the operation at pc_; false when it blocks (pc_ unchanged).
  bool execute(const Op& op, Machine& machine);
  LineOutcome end();

  ProgramPtr program_;
  std::vector<double> variables_;
  std::vector<bool> assigned_;
  std::vector<double> hidden_;
  std::vector<Call> calls_;
  int pc_ = 0;
  bool atLineStart_ = true;
  bool ended_ = false;
  bool failed_ = false;
  bool waiting_ = false;
  std::int64_t waitUntil_ = 0;
  std::string error_;
  int errorLine_ = 0;
  std::uint64_t linesRun_ = 0;
};

}  // namespace kro::sim
