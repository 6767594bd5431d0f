// A compiled program of the simulator's BASIC: a flat list of operations, each tagged with the
// source line it came from, with jumps for the blocks. Execution (basic_runtime.h) walks this
// list; the debugger works on the line tags. A compiled program never changes, so the tasks
// that run it share it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kro::sim {

// The built-in functions an expression may call.
enum class Function { kVr, kDpos, kMpos, kIdle, kAbs, kInt };

enum class Operator {
  kAdd, kSubtract, kMultiply, kDivide, kModulo,
  kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual,
  kAnd, kOr,
  kNegate, kNot,
};

struct Expression {
  enum class Kind { kNumber, kVariable, kUnary, kBinary, kCall };
  Kind kind = Kind::kNumber;
  double number = 0;                 // kNumber
  int slot = 0;                      // kVariable: index into the program's variables
  Operator op = Operator::kAdd;      // kUnary, kBinary
  Function function = Function::kVr; // kCall
  int depth = 1;                     // height of the tree below and including this node
  std::vector<std::unique_ptr<Expression>> operands;  // 1 for unary and calls, 2 for binary
};

using ExpressionPtr = std::unique_ptr<Expression>;

// One item of a PRINT: a string literal or an expression, and what follows it.
struct PrintItem {
  bool isText = false;
  std::string text;
  ExpressionPtr value;
  char separator = 0;  // ';' (nothing between items), ',' (one space) or 0 (last item)
};

enum class OpKind {
  kPrint,        // items; newline unless the last item ends with ';' or ','
  kAssign,       // slot = args[0]
  kAssignVr,     // VR(args[0]) = args[1]
  kJumpIfFalse,  // if args[0] is 0, go to target
  kJump,         // go to target
  kForInit,      // slot = args[0]; hidden[aux] = args[1] (limit); hidden[aux+1] = args[2] (step);
                 // past the limit already: go to target (after the NEXT)
  kForNext,      // slot += step; within the limit: go to target (the loop body)
  kWait,         // args[0] milliseconds
  kWaitIdle,     // until axis args[0] stands still
  kSpeed,        // speed of axis args[0] = args[1]
  kMove,         // move axis args[0] by args[1]
  kMoveAbs,      // move axis args[0] to args[1]
  kGosub,        // push the return point, go to target
  kReturn,
  kEnd,
};

struct Op {
  OpKind kind = OpKind::kEnd;
  int line = 0;
  int target = 0;  // operation index for jumps
  int slot = 0;    // variable for assignments and loops
  int aux = 0;     // first hidden slot of a FOR loop
  std::vector<ExpressionPtr> args;
  std::vector<PrintItem> items;
  bool newline = true;  // kPrint
};

struct Program {
  std::string source;                  // the text it was compiled from
  std::vector<Op> ops;
  std::vector<std::string> variables;  // names as first written, by slot
  int hiddenSlots = 0;                 // FOR limits and steps
  std::set<int> statementLines;        // lines that hold at least one operation
};

using ProgramPtr = std::shared_ptr<const Program>;

}  // namespace kro::sim
