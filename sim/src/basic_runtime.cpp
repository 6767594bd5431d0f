/*
 * Runs a compiled program against a Machine, one source line per call of runLine at most. runLine
 * passes the operation at pc_ to execute, which gets its operands through Evaluate, changes the
 * variables, loop slots, call stack or machine, and then moves pc_. An operation that has to wait
 * leaves pc_ alone, so the next runLine tries it again. A RuntimeError thrown on the way ends in
 * runLine, which turns it into a lasting failed state.
 */
#include "basic_runtime.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "wire_format.h"

namespace kro::sim {

namespace {

// Bounds calls_, so a subroutine that keeps calling itself ends in an error instead of using up
// memory.
constexpr std::size_t kMaxCallDepth = 256;
// Keeps the rounded wait time far inside the range of int64, so the conversion in kWait is well
// defined.
constexpr double kMaxWaitMs = 1e9;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

double Truth(bool value) { return value ? 1.0 : 0.0; }

}  // namespace

// A double holds whole numbers exactly well beyond 1e15, so the limit guarantees an exact
// conversion. 3.0 gives 3, while 2.5, NaN and infinity throw. Negative numbers pass; the range of
// an index or axis is not checked here.
std::int64_t WholeNumber(double value, const char* what) {
  if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 1e15) {
    throw RuntimeError(std::string(what) + " must be a whole number");
  }
  return static_cast<std::int64_t>(value);
}

// Walks the tree recursively, left operand before right. Slots are not checked, so variables must
// have the size the program was compiled for.
double Evaluate(const Expression& e, Machine& machine, const std::vector<double>& variables) {
  switch (e.kind) {
    case Expression::Kind::kNumber:
      return e.number;
    case Expression::Kind::kVariable:
      return variables[static_cast<std::size_t>(e.slot)];
    case Expression::Kind::kUnary: {
      const double v = Evaluate(*e.operands[0], machine, variables);
      return e.op == Operator::kNot ? Truth(v == 0) : -v;
    }
    case Expression::Kind::kBinary: {
      const double a = Evaluate(*e.operands[0], machine, variables);
      const double b = Evaluate(*e.operands[1], machine, variables);
      switch (e.op) {
        case Operator::kAdd: return a + b;
        case Operator::kSubtract: return a - b;
        case Operator::kMultiply: return a * b;
        case Operator::kDivide:
          if (b == 0) throw RuntimeError("division by zero");
          return a / b;
        case Operator::kModulo:
          if (b == 0) throw RuntimeError("division by zero");
          // The result takes the sign of the left operand and keeps fractions: -7 MOD 3 is -1 and
          // 7.5 MOD 2 is 1.5.
          return std::fmod(a, b);
        case Operator::kEqual: return Truth(a == b);
        case Operator::kNotEqual: return Truth(a != b);
        case Operator::kLess: return Truth(a < b);
        case Operator::kLessEqual: return Truth(a <= b);
        case Operator::kGreater: return Truth(a > b);
        case Operator::kGreaterEqual: return Truth(a >= b);
        // Both sides have been evaluated by now, so AND does not guard its right side: with X = 0,
        // "X <> 0 AND 10 / X > 1" still fails with a division by zero.
        case Operator::kAnd: return Truth(a != 0 && b != 0);
        case Operator::kOr: return Truth(a != 0 || b != 0);
        default: return 0;
      }
    }
    case Expression::Kind::kCall: {
      const double x = Evaluate(*e.operands[0], machine, variables);
      switch (e.function) {
        case Function::kVr: return machine.readVr(WholeNumber(x, "VR index"));
        case Function::kDpos: return machine.commandPosition(WholeNumber(x, "axis"));
        case Function::kMpos: return machine.feedbackPosition(WholeNumber(x, "axis"));
        case Function::kIdle: return Truth(machine.axisIdle(WholeNumber(x, "axis")));
        case Function::kAbs: return std::fabs(x);
        // Rounds down, not towards zero: INT(-2.5) is -3.
        case Function::kInt: return std::floor(x);
      }
    }
  }
  return 0;
}

double CheckedSpeed(double unitsPerSecond) {
  // Written as !(x > 0) so that NaN is refused as well.
  if (!(unitsPerSecond > 0) || !std::isfinite(unitsPerSecond)) throw RuntimeError("speed must be positive");
  return unitsPerSecond;
}

// The text is complete before it is returned, so when a later item fails, nothing of the PRINT is
// shown.
std::string PrintText(const Op& print, Machine& machine, const std::vector<double>& variables) {
  std::string text;
  for (const PrintItem& item : print.items) {
    text += item.isText ? item.text : FormatNumber(Evaluate(*item.value, machine, variables));
    if (item.separator == ',') text += ' ';
  }
  if (print.newline) text += '\n';
  return text;
}

Execution::Execution(ProgramPtr program)
    : program_(std::move(program)),
      variables_(program_->variables.size(), 0.0),
      assigned_(program_->variables.size(), false),
      hidden_(static_cast<std::size_t>(program_->hiddenSlots), 0.0) {
  if (program_->ops.empty()) ended_ = true;
}

int Execution::line() const {
  if (finished() || static_cast<std::size_t>(pc_) >= program_->ops.size()) return 0;
  return program_->ops[static_cast<std::size_t>(pc_)].line;
}

// Counts the line that ended the program. Later calls of runLine return before reaching this, so
// it is counted once.
LineOutcome Execution::end() {
  ended_ = true;
  atLineStart_ = true;
  ++linesRun_;
  return LineOutcome::kEnded;
}

// Executes operations until the next one belongs to another line. After kBlocked, a further call
// resumes at the blocked operation without repeating the earlier ones on that line.
LineOutcome Execution::runLine(Machine& machine) {
  if (failed_) return LineOutcome::kFailed;
  if (ended_) return LineOutcome::kEnded;
  const std::vector<Op>& ops = program_->ops;
  for (;;) {
    if (static_cast<std::size_t>(pc_) >= ops.size()) return end();
    const int executed = pc_;
    const Op& op = ops[static_cast<std::size_t>(executed)];
    // Has to be read before execute, which pops the call. Source lines count from 1, so -1 matches
    // none.
    int returnedToLine = -1;
    if (op.kind == OpKind::kReturn && !calls_.empty()) returnedToLine = calls_.back().line;
    try {
      if (!execute(op, machine)) return LineOutcome::kBlocked;
    } catch (const RuntimeError& error) {
      failed_ = true;
      error_ = error.what();
      errorLine_ = op.line;
      atLineStart_ = true;
      return LineOutcome::kFailed;
    }
    if (op.kind == OpKind::kEnd || static_cast<std::size_t>(pc_) >= ops.size()) return end();
    // A jump backwards counts as a new line even when it stays on the same one. A loop written on
    // one line therefore returns to the caller after each pass, and an endless one cannot hold it.
    const Op& following = ops[static_cast<std::size_t>(pc_)];
    // A RETURN goes on with the rest of the line that called (the ELSE part of a one-line
    // IF, for instance), so a step out of a subroutine lands on the line after the call.
    const bool sameLine = (following.line == op.line && pc_ > executed) || following.line == returnedToLine;
    if (!sameLine) {
      atLineStart_ = true;
      ++linesRun_;
      return LineOutcome::kDone;
    }
    // If the next operation blocks, the execution then shows as stopped in the middle of a line.
    atLineStart_ = false;
  }
}

// Returns false when the operation must wait. It is then run again from the top, operands
// included, so nothing that may not happen twice can come before a "return false".
bool Execution::execute(const Op& op, Machine& machine) {
  auto value = [&](std::size_t i) { return Evaluate(*op.args[i], machine, variables_); };
  int next = pc_ + 1;
  switch (op.kind) {
    case OpKind::kPrint:
      machine.print(PrintText(op, machine, variables_));
      break;
    case OpKind::kAssign:
      variables_[static_cast<std::size_t>(op.slot)] = value(0);
      assigned_[static_cast<std::size_t>(op.slot)] = true;
      break;
    case OpKind::kAssignVr: {
      const std::int64_t index = WholeNumber(value(0), "VR index");
      machine.writeVr(index, value(1));
      break;
    }
    case OpKind::kJumpIfFalse:
      if (value(0) == 0) next = op.target;
      break;
    case OpKind::kJump:
      next = op.target;
      break;
    case OpKind::kForInit: {
      // All three values are computed before the variable is written: with I = 2, "FOR I = I TO I
      // + 3" runs from 2 to 5. Limit and step stay fixed from here on.
      const double from = value(0);
      const double limit = value(1);
      const double step = value(2);
      if (step == 0) throw RuntimeError("STEP is zero");
      const auto slot = static_cast<std::size_t>(op.slot);
      variables_[slot] = from;
      assigned_[slot] = true;
      hidden_[static_cast<std::size_t>(op.aux)] = limit;
      hidden_[static_cast<std::size_t>(op.aux) + 1] = step;
      // The body may run zero times: from 5 to 1 with step 1 goes straight to the target, leaving
      // the variable at 5.
      if (step > 0 ? from > limit : from < limit) next = op.target;
      break;
    }
    case OpKind::kForNext: {
      const auto slot = static_cast<std::size_t>(op.slot);
      const double limit = hidden_[static_cast<std::size_t>(op.aux)];
      const double step = hidden_[static_cast<std::size_t>(op.aux) + 1];
      // The variable ends up past the limit: after 1 TO 3 it is 4.
      variables_[slot] += step;
      if (step > 0 ? variables_[slot] <= limit : variables_[slot] >= limit) next = op.target;
      break;
    }
    case OpKind::kWait: {
      // The deadline is set on the first attempt only; computed anew on each retry, it would keep
      // moving away. WAIT 250 begun at 1000 ms blocks until 1250, and fractions round up.
      if (!waiting_) {
        const double ms = value(0);
        if (!(ms >= 0 && ms <= kMaxWaitMs)) throw RuntimeError("WAIT time out of range");
        waitUntil_ = machine.nowMs() + static_cast<std::int64_t>(std::ceil(ms));
        waiting_ = true;
      }
      if (machine.nowMs() < waitUntil_) return false;
      waiting_ = false;
      break;
    }
    case OpKind::kWaitIdle:
      if (!machine.axisIdle(WholeNumber(value(0), "axis"))) return false;
      break;
    case OpKind::kSpeed:
      machine.setSpeed(WholeNumber(value(0), "axis"), CheckedSpeed(value(1)));
      break;
    case OpKind::kMove:
    case OpKind::kMoveAbs: {
      const std::int64_t axis = WholeNumber(value(0), "axis");
      // A move waits for the one before it on the same axis to finish.
      if (!machine.axisIdle(axis)) return false;
      // Read once the axis is idle, so a relative move counts from where the previous one ended,
      // and DPOS or VR in the amount give their values at the start of this move.
      const double amount = value(1);
      const double target = op.kind == OpKind::kMoveAbs ? amount : machine.commandPosition(axis) + amount;
      if (!std::isfinite(target)) throw RuntimeError("move target out of range");
      machine.startMove(axis, target);
      break;
    }
    case OpKind::kGosub:
      if (calls_.size() >= kMaxCallDepth) throw RuntimeError("GOSUB nested too deeply");
      // The line is kept beside the return point for runLine, which needs it to recognise the rest
      // of the calling line.
      calls_.push_back(Call{pc_ + 1, op.line});
      next = op.target;
      break;
    case OpKind::kReturn:
      if (calls_.empty()) throw RuntimeError("RETURN without GOSUB");
      next = calls_.back().returnTo;
      calls_.pop_back();
      break;
    case OpKind::kEnd:
      break;
  }
  // Reached only when the operation has completed; a wait or an error leaves pc_ on it.
  pc_ = next;
  return true;
}

// Lists name=value pairs in slot order, separated by ";". Variables not yet assigned are left out;
// entering a FOR counts as assigning.
std::string Execution::listing() const {
  std::string text;
  for (std::size_t i = 0; i < variables_.size(); ++i) {
    if (!assigned_[i]) continue;
    if (!text.empty()) text += ';';
    text += program_->variables[i];
    text += '=';
    text += FormatNumber(variables_[i]);
  }
  return text;
}

// Ignores case. Unlike listing, it also answers for a variable not yet assigned, with 0; nullopt
// means the program has no such name.
std::optional<double> Execution::variable(std::string_view name) const {
  for (std::size_t i = 0; i < program_->variables.size(); ++i) {
    if (SameName(program_->variables[i], name)) return variables_[i];
  }
  return std::nullopt;
}

}  // namespace kro::sim
