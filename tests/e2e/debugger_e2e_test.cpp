// Debugging a program through the library: breakpoints, run, step, next, continue, pause
// and the local variables.
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.h"

namespace kro::e2e {
namespace {

// Drives a fixed program through the debugger commands and checks the line each one reports, which
// is the statement about to run, or 0 once the program has ended. The expectations use the numbers
// beside the text, so inserting a line shifts them. A program has to be downloaded, compiled with
// KRO_RtDbCompile and prepared with KRO_RtDbInit before it can be run or stepped. State "2" stands
// for halted, "1" for running, "3" for ended and "0" for stopped.
const char* const kProgram =
    "count = 0\n"           // 1
    "speed = 12.5\n"        // 2
    "FOR i = 1 TO 3\n"      // 3
    "  count = count + 1\n"  // 4
    "NEXT i\n"              // 5
    "GOSUB report\n"        // 6
    "PRINT \"end\"\n"       // 7
    "END\n"                 // 8
    "report:\n"             // 9
    "PRINT count\n"         // 10
    "RETURN\n";             // 11

class Debugger : public SimTest {
 protected:
  // Gives the variables as name=value pairs joined by semicolons. A failed call yields "<failed>",
  // so it cannot be mistaken for an empty list. The program asked about is "main", whichever one
  // is being debugged.
  std::string Locals() {
    char vars[256] = {};
    uint32_t length = 0;
    if (KRO_RtGetDbgLocalVars("main", "", vars, &length) != KRO_OK) return "<failed>";
    return std::string(vars, length);
  }
};

TEST_F(Debugger, StepsThroughAProgram) {
  StartAndConnect();
  // The status words are the simulator's (sim/tests); the listener hands on every change.
  ASSERT_TRUE(Eventually([] { return Item(setting::kControllerStatus) != ""; }));
  const std::string idle = Item(setting::kControllerStatus);
  Download("main.bas", kProgram);
  uint32_t line = 99;
  EXPECT_EQ(KRO_RtDbStep("main", &line), kSimNotDebugging);
  ASSERT_EQ(KRO_RtDbCompile("main"), KRO_OK);
  EXPECT_EQ(KRO_RtDbBreakpoint("main", 9), kSimNoStatement);
  ASSERT_EQ(KRO_RtDbBreakpoint("main", 4), KRO_OK);
  ASSERT_EQ(KRO_RtDbInit("main"), KRO_OK);
  EXPECT_TRUE(Eventually([&] { return Item(setting::kControllerStatus) != idle; })) << "debug mode changes it";

  ASSERT_EQ(KRO_RtDbRun("main", &line), KRO_OK);
  EXPECT_EQ(line, 4u);
  EXPECT_EQ(Locals(), "count=0;speed=12.5;i=1");
  ASSERT_EQ(KRO_RtDbContinue("main", &line), KRO_OK);
  EXPECT_EQ(line, 4u) << "the breakpoint again, in the next pass";
  EXPECT_EQ(Locals(), "count=1;speed=12.5;i=2");
  ASSERT_EQ(KRO_RtDbClearpoint("main", 4), KRO_OK);
  ASSERT_EQ(KRO_RtDbStep("main", &line), KRO_OK);
  EXPECT_EQ(line, 5u);
  ASSERT_EQ(KRO_RtDbStep("main", &line), KRO_OK);
  EXPECT_EQ(line, 4u);
  ASSERT_EQ(KRO_RtDbStep("main", &line), KRO_OK);
  ASSERT_EQ(KRO_RtDbStep("main", &line), KRO_OK);
  EXPECT_EQ(line, 6u) << "out of the loop";
  EXPECT_EQ(WaitForState("main", "2"), true);
  // Next runs the whole GOSUB, including its PRINT, which is why "3" arrives as output although no
  // halt was reported inside the subroutine.
  ASSERT_EQ(KRO_RtDbNext("main", &line), KRO_OK);
  EXPECT_EQ(line, 7u) << "over the subroutine";
  EXPECT_TRUE(Eventually([] { return Messages("main") == "3\n"; }));
  ASSERT_EQ(KRO_RtDbContinue("main", &line), KRO_OK);
  EXPECT_EQ(line, 0u) << "to the end";
  EXPECT_TRUE(WaitForState("main", "3"));
  // Reaching the end does not leave debug mode. The first quit is still accepted and takes the
  // state from "3" to "0"; the second finds nothing to leave.
  EXPECT_EQ(KRO_RtDbQuit("main"), KRO_OK);
  EXPECT_TRUE(WaitForState("main", "0"));
  EXPECT_EQ(KRO_RtDbQuit("main"), kSimNotDebugging);
}

TEST_F(Debugger, StepsIntoSubroutinesAndPausesEndlessLoops) {
  StartAndConnect();
  Download("main.bas", kProgram);
  Download("loop.bas", "n = 0\nWHILE 1\nn = n + 1\nWAIT 1\nWEND\n");
  ASSERT_EQ(KRO_RtDbCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_RtDbBreakpoint("main", 6), KRO_OK);
  ASSERT_EQ(KRO_RtDbInit("main"), KRO_OK);
  uint32_t line = 0;
  ASSERT_EQ(KRO_RtDbRun("main", &line), KRO_OK);
  EXPECT_EQ(line, 6u);
  ASSERT_EQ(KRO_RtDbStep("main", &line), KRO_OK);
  // The reported line is 10 and not 9, as the label itself is not a statement.
  EXPECT_EQ(line, 10u) << "into the subroutine";
  ASSERT_EQ(KRO_RtDbDeletepoints("main"), KRO_OK);
  ASSERT_EQ(KRO_RtDbRun("main", &line), KRO_OK);
  EXPECT_EQ(line, 0u) << "run starts over and, with no breakpoint, ends";

  ASSERT_EQ(KRO_RtDbCompile("loop"), KRO_OK);
  ASSERT_EQ(KRO_RtDbInit("loop"), KRO_OK);
  // A program held by the debugger counts as busy, so an ordinary run is refused.
  EXPECT_EQ(KRO_RtRun("loop"), kSimTaskBusy);
  // The simulator answers a run that meets no breakpoint within its reply limit with the
  // line the program has reached, and the program runs on.
  ASSERT_EQ(KRO_RtDbContinue("loop", &line), KRO_OK);
  EXPECT_EQ(State("loop"), "1");
  ASSERT_EQ(KRO_RtDbPause("loop", &line), KRO_OK);
  EXPECT_GE(line, 2u);
  EXPECT_LE(line, 5u);
  EXPECT_TRUE(WaitForState("loop", "2"));
  EXPECT_NE(Locals(), "<failed>");
  EXPECT_EQ(KRO_RtStop("loop"), KRO_OK);
}

TEST_F(Debugger, LockedControllerRefusesStepping) {
  StartAndConnect();
  Download("main.bas", kProgram);
  ASSERT_EQ(KRO_RtDbCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_RtDbInit("main"), KRO_OK);
  // Locked only after the program is ready for debugging, so the refusals below come from the lock
  // and not from a missing preparation.
  ASSERT_EQ(KRO_CtrlLock("pw"), KRO_OK);
  uint32_t line = 0;
  EXPECT_EQ(KRO_RtDbStep("main", &line), KRO_E_LOCKED);
  EXPECT_EQ(KRO_RtDbBreakpoint("main", 4), KRO_E_LOCKED);
  EXPECT_EQ(KRO_RtDbRun("main", &line), KRO_OK) << "run is not refused while locked";
  EXPECT_EQ(line, 0u);
}

}  // namespace
}  // namespace kro::e2e
