// The BASIC on its own: programs and what they print, the compile errors with their lines,
// runtime errors, and the way execution walks the lines (which the debugger relies on).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basic_compiler.h"
#include "basic_runtime.h"
#include "test_machine.h"

namespace kro::sim::testing {
namespace {

// One program and the exact text it must print; `what` only labels a failure.
struct OutputCase {
  const char* what;
  const char* source;
  const char* output;
};

TEST(Basic, ProgramsPrintWhatTheyCompute) {
  // In PRINT a semicolon joins items directly and a comma puts a space between them, so "a"; 1;
  // "b", 2 gives a1b 2. A FOR variable keeps the value that ended the loop: 10 TO 1 STEP -4 visits
  // 10, 6 and 2 and leaves -2. In the speed row, WAIT 500 at speed 100 brings DPOS to 50 while
  // MPOS trails at 49.5, so the two positions must not be treated as equal during a move.
  const OutputCase cases[] = {
      {"strings and numbers", "PRINT \"hello\"\nPRINT 42\nPRINT -1.5", "hello\n42\n-1.5\n"},
      {"separators", "PRINT \"a\"; 1; \"b\", 2", "a1b 2\n"},
      {"trailing separator keeps the line open", "PRINT \"a\";\nPRINT \"b\"", "ab\n"},
      {"empty PRINT", "PRINT\nPRINT \"x\"", "\nx\n"},
      {"precedence", "PRINT 2 + 3 * 4 - 10 / 4; \" \"; (1 + 2) * 3; \" \"; -2 * -3; \" \"; 7 MOD 3", "11.5 9 6 1\n"},
      {"exact doubles", "PRINT 0.1 + 0.2; \" \"; 1 / 4; \" \"; 1e20; \" \"; 2e15", "0.30000000000000004 0.25 1e+20 2e+15\n"},
      {"functions", "PRINT INT(-2.5); \" \"; INT(2.9); \" \"; ABS(-4)", "-3 2 4\n"},
      {"comparisons and logic", "PRINT 1 < 2; 2 <= 1; 3 <> 3; NOT 0; 1 AND 0; 1 OR 0; 2 >= 2; 3 > 4; 5 = 5", "100101101\n"},
      {"NOT binds looser than a comparison", "PRINT NOT 1 = 2", "1\n"},
      {"names are case-insensitive", "Count = 2\nPRINT count * 10; COUNT", "202\n"},
      {"a variable never set reads 0", "PRINT never + 1", "1\n"},
      {"LET", "LET a = 3\nLET VR(1) = a\nPRINT VR(1)", "3\n"},
      {"comments", "' a comment\nREM another one\nrem lower case too\nPRINT 1 ' trailing\nPRINT 2 REM trailing too", "1\n2\n"},
      {"motion words are names where they are assigned", "speed = 12.5\nmove = speed * 2\nSPEED 0, move\nPRINT move; \" \"; speed", "25 12.5\n"},
      {"block IF with ELSE", "x = 5\nIF x > 3 THEN\n  PRINT \"big\"\nELSE\n  PRINT \"small\"\nENDIF\nIF x < 3 THEN\n  PRINT \"no\"\nELSE\n  PRINT \"yes\"\nEND IF",
       "big\nyes\n"},
      {"nested IF without ELSE", "a = 1\nb = 0\nIF a THEN\nIF b THEN\nPRINT \"ab\"\nENDIF\nPRINT \"a\"\nENDIF", "a\n"},
      {"one-line IF", "x = 2\nIF x = 2 THEN PRINT \"two\" ELSE PRINT \"other\"\nIF x = 3 THEN PRINT \"three\"\nIF x = 3 THEN x = 9 ELSE x = 7\nPRINT x",
       "two\n7\n"},
      {"FOR with STEP", "FOR i = 10 TO 1 STEP -4\nPRINT i; \" \";\nNEXT\nPRINT i", "10 6 2 -2\n"},
      {"FOR that never runs", "FOR i = 5 TO 1\nPRINT \"body\"\nNEXT i\nPRINT \"after \"; i", "after 5\n"},
      {"nested FOR", "FOR i = 1 TO 2\nFOR j = 1 TO 3\nPRINT i * j; \" \";\nNEXT j\nNEXT i\nPRINT", "1 2 3 2 4 6 \n"},
      {"FOR limit is taken once", "n = 3\nFOR i = 1 TO n\nn = 10\nPRINT i;\nNEXT", "123"},
      {"WHILE", "n = 0\nWHILE n < 3\nn = n + 1\nPRINT n;\nWEND\nPRINT \"!\"", "123!\n"},
      {"GOSUB and RETURN", "x = 1\nGOSUB double\nGOSUB double\nPRINT x\nEND\ndouble:\nx = x * 2\nRETURN", "4\n"},
      {"GOSUB from a one-line IF goes on with the line", "IF 0 THEN PRINT \"no\" ELSE GOSUB s\nPRINT \"back\"\nEND\ns: PRINT \"in\"\nRETURN",
       "in\nback\n"},
      {"END stops", "PRINT 1\nEND\nPRINT 2", "1\n"},
      {"VR", "VR(3) = 7\nPRINT VR(3) + 1; VR(0)", "80\n"},
      {"WAIT lets time pass", "WAIT 50\nPRINT \"done\"", "done\n"},
      {"MOVEABS and WAIT IDLE", "SPEED 0, 1000\nMOVEABS 0, 100\nWAIT IDLE 0\nPRINT DPOS(0); \" \"; MPOS(0); \" \"; IDLE(0)", "100 100 1\n"},
      {"a MOVE waits for the one before it", "SPEED 1, 1000\nMOVE 1, 10\nMOVE 1, -30\nWAIT IDLE(1)\nPRINT DPOS(1)", "-20\n"},
      {"an axis moves at its speed", "SPEED 0, 100\nMOVEABS 0, 100\nWAIT 500\nPRINT IDLE(0); \" \"; DPOS(0); \" \"; MPOS(0)", "0 50 49.5\n"},
      {"an empty program", "", ""},
  };
  for (const OutputCase& c : cases) {
    const RunResult run = RunProgram(c.source);
    // A program that does not compile has no output worth comparing, so this ends the whole table;
    // the softer checks below let the remaining rows run.
    ASSERT_TRUE(run.compiled) << c.what << ": line " << run.errorLine << ": " << run.error;
    EXPECT_FALSE(run.failed) << c.what << ": line " << run.errorLine << ": " << run.error;
    // A null output would skip the comparison, whereas an empty string is a real expectation, as
    // for the empty program.
    if (c.output != nullptr) {
      EXPECT_EQ(run.output, c.output) << c.what;
    }
  }
}

// The machine is created here and passed in so that its state can be read after the run. The loop
// writes VR(0) to VR(4), so VR(4) holds 4 * 4 = 16 and VR(5) must still be 0.
TEST(Basic, ProgramsChangeTheMachine) {
  TestMachine machine;
  const RunResult run = RunProgram("FOR i = 0 TO 4\nVR(i) = i * i\nNEXT\nSPEED 1, 50\nMOVE 1, 5", machine);
  ASSERT_TRUE(run.compiled) << run.error;
  EXPECT_EQ(machine.vrs[4], 16);
  EXPECT_EQ(machine.vrs[5], 0);
  EXPECT_EQ(machine.axes.speed(1), 50);
  EXPECT_FALSE(machine.axes.idle(1)) << "the program ends while its move goes on";
}

// A fractional wait is rounded up to a whole unit of the clock and a zero wait costs nothing: 40 +
// 0 + 3 = 43.
TEST(Basic, WaitTakesItsTime) {
  TestMachine machine;
  RunProgram("WAIT 40\nWAIT 0\nWAIT 2.5", machine);
  EXPECT_EQ(machine.clock, 43);
}

struct ErrorCase {
  const char* source;
  int line;
  const char* message;
};

// Messages are compared whole and quote names as the source spells them: "A:" clashes with the
// earlier "a:" because case is ignored, yet the message says label A. Blocks must close innermost
// first, so a WEND inside an open IF counts as having no WHILE.
TEST(Basic, CompileErrorsNameTheirLine) {
  // Both long sources are named variables because the table stores only their c_str() pointers,
  // which must stay valid until the loop ends.
  const std::string deep = "x = " + std::string(100, '(') + "1" + std::string(100, ')');
  // The chain grows to 300 additions without a single parenthesis, so it reaches the limit on
  // length, while the hundred parentheses above reach the one on nesting.
  std::string longChain = "x = 1";
  for (int i = 0; i < 300; ++i) longChain += "+1";
  const ErrorCase cases[] = {
      {"PRINT \"a", 1, "unterminated string"},
      {"PRINT 1\nPRINT \"a|b\"", 2, "'|' is not allowed in a string"},
      {"x = 1\nIF x > 0\nENDIF", 2, "expected THEN"},
      {"FOR i = 1 3\nNEXT", 1, "expected TO"},
      {"FOR i = 1 TO 3\nPRINT i", 1, "FOR without NEXT"},
      {"PRINT 1\n\nNEXT", 3, "NEXT without FOR"},
      {"FOR i = 1 TO 2\nNEXT j", 2, "NEXT j does not match FOR i"},
      {"WHILE 1\nPRINT 1\n", 1, "WHILE without WEND"},
      {"WEND", 1, "WEND without WHILE"},
      {"ELSE", 1, "ELSE without IF"},
      {"IF 1 THEN\nELSE\nELSE\nENDIF", 3, "ELSE without IF"},
      {"ENDIF", 1, "ENDIF without IF"},
      {"IF 1 THEN\nPRINT 1", 1, "IF without ENDIF"},
      {"WHILE 1\nIF 1 THEN\nWEND", 3, "WEND without WHILE"},
      {"GOSUB nowhere", 1, "unknown label nowhere"},
      {"a:\nPRINT 1\nA:", 3, "label A defined twice"},
      {"x = (1 + 2", 1, "expected ')'"},
      {"x =", 1, "expected an expression"},
      {"x = 1 +", 1, "expected an expression"},
      {"FOO 3", 1, "unknown statement FOO"},
      {"x = \"s\"", 1, "a string is only allowed in PRINT"},
      {"\"s\"", 1, "a string is only allowed in PRINT"},
      {"x = 1 $", 1, "unexpected character '$'"},
      {"x = 1 |", 1, "unexpected character (code 124)"},
      {"x = 3x", 1, "unexpected character 'x'"},
      {"x = SQR(4)", 1, "unknown function SQR"},
      {"x = DPOS(1, 2)", 1, "DPOS takes one argument"},
      {"x = VR", 1, "VR needs an argument in ( )"},
      {"PRINT 1 2", 1, "expected end of line"},
      {"LET PRINT = 1", 1, "PRINT is a reserved word"},
      {"FOR next = 1 TO 2", 1, "next is a reserved word"},
      {"IF 1 THEN FOR i = 1 TO 2", 1, "FOR is not allowed in a one-line IF"},
      {"MOVE 0 10", 1, "expected ','"},
      {"GOSUB 10", 1, "expected a label"},
      {"x = 1e999", 1, "number out of range"},
      {deep.c_str(), 1, "expression nested too deeply"},
      {longChain.c_str(), 1, "expression too long"},
  };
  for (const ErrorCase& c : cases) {
    const CompileResult result = Compile(c.source);
    // A null program is how Compile reports failure; the line and message describe that failure.
    EXPECT_EQ(result.program, nullptr) << c.source;
    EXPECT_EQ(result.error.line, c.line) << c.source;
    EXPECT_EQ(result.error.message, c.message) << c.source;
  }
}

// These programs are all valid to the compiler and fail only when the line is executed. The
// subroutine that calls itself never returns, so it must hit the depth limit rather than run for
// ever.
TEST(Basic, RuntimeErrorsStopTheRunAtTheirLine) {
  const ErrorCase cases[] = {
      {"PRINT 1\nx = 0\nPRINT 1 / x", 3, "division by zero"},
      {"PRINT 5 MOD 0", 1, "division by zero"},
      {"VR(1.5) = 1", 1, "VR index must be a whole number"},
      {"PRINT DPOS(0.5)", 1, "axis must be a whole number"},
      {"FOR i = 1 TO 3 STEP 0\nNEXT", 1, "STEP is zero"},
      {"PRINT 1\nRETURN", 2, "RETURN without GOSUB"},
      {"again:\nGOSUB again", 2, "GOSUB nested too deeply"},
      {"WAIT -1", 1, "WAIT time out of range"},
      {"SPEED 0, 0", 1, "speed must be positive"},
      {"MOVEABS 0, 1 / 0", 1, "division by zero"},
      {"VR(99) = 1", 1, "VR index out of range"},  // raised by the machine
  };
  for (const ErrorCase& c : cases) {
    const RunResult run = RunProgram(c.source);
    // Compile and runtime errors share the same two result fields, so this check keeps a compile
    // error from passing as the expected runtime one.
    ASSERT_TRUE(run.compiled) << c.source << ": " << run.error;
    EXPECT_TRUE(run.failed) << c.source;
    EXPECT_EQ(run.errorLine, c.line) << c.source;
    EXPECT_EQ(run.error, c.message) << c.source;
  }
  EXPECT_EQ(RunProgram("PRINT 1\nx = 0\nPRINT 1 / x").output, "1\n") << "output before the error is kept";
}

// The lines that line() reports before each runLine() and at the end.
std::vector<int> Walk(const char* source) {
  const CompileResult compiled = Compile(source);
  // A fatal assertion needs a function returning void, so this records the failure and the early
  // return below prevents running a null program.
  EXPECT_NE(compiled.program, nullptr) << compiled.error.message;
  std::vector<int> lines;
  if (!compiled.program) return lines;
  TestMachine machine;
  Execution execution(compiled.program);
  // Recorded before anything runs, so the first entry is the first line that holds a statement.
  // The closing 0 in the expected walks is what line() gives once the program has finished.
  lines.push_back(execution.line());
  // The cap ends the walk of a program that loops for ever. Blocked attempts record nothing and so
  // do not count towards it.
  while (!execution.finished() && lines.size() < 100) {
    // A blocked line is not done yet: the machine advances one tick and the same line is tried
    // again. Skipping the recording is what makes WAIT 5 appear once in its walk.
    if (execution.runLine(machine) == LineOutcome::kBlocked) {
      machine.tick();
      continue;
    }
    // Once a line is no longer blocked, execution must rest at the start of a line; stopping
    // halfway would make the recorded line misleading.
    EXPECT_TRUE(execution.atLineStart());
    lines.push_back(execution.line());
  }
  return lines;
}

TEST(Basic, ExecutionWalksWholeLines) {
  const struct {
    const char* what;
    const char* source;
    std::vector<int> lines;
  } cases[] = {
      {"a FOR loop comes back to its body", "FOR i = 1 TO 2\nPRINT i\nNEXT i\nPRINT \"end\"", {1, 2, 3, 2, 3, 4, 0}},
      {"a WHILE loop tests on its own line", "n = 0\nWHILE n < 2\nn = n + 1\nWEND", {1, 2, 3, 4, 2, 3, 4, 2, 0}},
      {"no stop on ELSE or ENDIF", "IF 1 THEN\nPRINT \"a\"\nELSE\nPRINT \"b\"\nENDIF\nPRINT \"c\"", {1, 2, 6, 0}},
      {"into a subroutine and back after the call", "x = 1\nGOSUB sub\nPRINT x\nEND\nsub:\nx = x + 1\nRETURN", {1, 2, 6, 7, 3, 4, 0}},
      {"a one-line IF is one line", "IF 1 THEN x = 1 ELSE x = 2\nPRINT x", {1, 2, 0}},
      {"a wait is part of its line", "WAIT 5\nPRINT 1", {1, 2, 0}},
      {"blank and comment lines hold nothing", "\n' note\nPRINT 1\n\nPRINT 2", {3, 5, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(c.source), c.lines) << c.what;
}

TEST(Basic, StatementLinesAndCallDepth) {
  const CompileResult compiled = Compile("x = 1\nGOSUB s\nEND\ns:\nIF x THEN\nx = 2\nENDIF\nRETURN");
  ASSERT_NE(compiled.program, nullptr);
  EXPECT_EQ(compiled.program->statementLines, (std::set<int>{1, 2, 3, 5, 6, 8}));
  TestMachine machine;
  Execution execution(compiled.program);
  execution.runLine(machine);
  EXPECT_EQ(execution.callDepth(), 0u);
  execution.runLine(machine);
  EXPECT_EQ(execution.line(), 5);
  EXPECT_EQ(execution.callDepth(), 1u);
}

// A variable joins the listing only once it has been assigned. The branch that sets `other` never
// runs, so the listing omits it although variable() still reads it as 0. A name the program does
// not contain gives no value at all, which callers can tell from 0, and `k` ends at 3, one step
// past its limit of 2.
TEST(Basic, ListingShowsAssignedVariablesInProgramOrder) {
  const CompileResult compiled = Compile("count = 3\nspeed = 12.5\nIF 0 THEN\nother = 1\nENDIF\nFOR k = 1 TO 2\nNEXT");
  ASSERT_NE(compiled.program, nullptr);
  TestMachine machine;
  Execution execution(compiled.program);
  EXPECT_EQ(execution.listing(), "");
  while (!execution.finished()) execution.runLine(machine);
  EXPECT_EQ(execution.listing(), "count=3;speed=12.5;k=3");
  EXPECT_EQ(execution.variable("SPEED"), 12.5);
  EXPECT_EQ(execution.variable("other"), 0.0);
  EXPECT_FALSE(execution.variable("missing").has_value());
}

// A statement compiled by itself has no program around it, so it can use axes and VR but no
// variables, and GOSUB and WAIT are refused outright. A null op marks the refusal, with the reason
// in `error`.
TEST(Basic, StatementsTypedAtTheController) {
  EXPECT_NE(CompileStatement("MOVE 0, 10").op, nullptr);
  EXPECT_NE(CompileStatement("VR(2) = 1 + 1").op, nullptr);
  EXPECT_NE(CompileStatement("PRINT DPOS(0)").op, nullptr);
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"PRINT x", "unknown name x"},
      {"x = 1", "unknown name x"},
      {"GOSUB a", "GOSUB is not allowed here"},
      {"WAIT 10", "WAIT is not allowed here"},
      {"MOVE 0, 1\nMOVE 0, 2", "one line only"},
      {"", "expected a statement"},
  };
  for (const auto& r : refused) {
    const StatementResult result = CompileStatement(r.text);
    EXPECT_EQ(result.op, nullptr) << r.text;
    EXPECT_EQ(result.error, r.error) << r.text;
  }
}

// Each .bas file in the examples directory must compile, finish without a runtime error and print
// something, so an example that waits for ever or stays silent does not belong there.
TEST(Basic, ExampleProgramsRunToTheirEnd) {
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KRO_SIM_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".bas") continue;
    ++examples;
    // Binary mode hands the compiler the file's bytes unchanged, line endings included.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    const RunResult run = RunProgram(source);
    EXPECT_TRUE(run.compiled) << entry.path() << " line " << run.errorLine << ": " << run.error;
    EXPECT_FALSE(run.failed) << entry.path() << " line " << run.errorLine << ": " << run.error;
    EXPECT_NE(run.output, "") << entry.path();
  }
  // Without this check a directory holding no programs would pass, since the loop would have
  // tested nothing.
  EXPECT_GT(examples, 0);
}

}  // namespace
}  // namespace kro::sim::testing
