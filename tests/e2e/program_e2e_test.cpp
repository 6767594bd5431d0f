// Programs through the library: download, compile (good and bad), run, read the output and
// the state, runtime errors, stopping an endless program and resetting the controller.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace kro::e2e {
namespace {

// Takes small programs through download, compile and run, and checks their output, state and
// errors. A run is accepted only after a compile, and not while the task is already running. State
// and errors are polled for after a command, because they arrive through the listener and not in
// the command's reply. State "1" means running, "3" ended normally, "4" ended by an error and "0"
// stopped.
class Programs : public SimTest {};

TEST_F(Programs, CompileRunAndReadTheOutput) {
  StartAndConnect();
  Download("main.bas",
           "' counts and reports\n"
           "total = 0\n"
           "FOR i = 1 TO 4\n"
           "  total = total + i\n"
           "NEXT i\n"
           "IF total = 10 THEN\n"
           "  PRINT \"total=\"; total\n"
           "ELSE\n"
           "  PRINT \"wrong\"\n"
           "ENDIF\n"
           "PRINT \"done\"\n");
  // Downloading alone does not make a program runnable.
  EXPECT_EQ(KRO_RtRun("main"), kSimNotCompiled);
  ASSERT_EQ(KRO_RtCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("main"), KRO_OK);
  ASSERT_TRUE(WaitForState("main", "3"));
  // Read with no further wait, so this relies on the output having arrived by the time state "3"
  // is seen.
  EXPECT_EQ(Messages("main"), "total=10\ndone\n");
  EXPECT_EQ(Messages("main"), "") << "each message is delivered once";
  char info[32] = {};
  uint32_t length = 0;
  ASSERT_EQ(KRO_GetPrgInfo("main", 4, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "13") << "lines run: 2, 3, four times 4 and 5, 6, 7, 11";
  ASSERT_EQ(KRO_GetPrgInfo("main", 0, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "3") << "the state as the controller reports it";
  EXPECT_EQ(KRO_GetPrgInfo("main", 7, info, &length), kSimBadArgument);
  EXPECT_EQ(KRO_DelDecryptedSrc("main"), KRO_OK);
  ASSERT_EQ(KRO_GetPrgNameByID(0, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "main");
  // Numbering starts at 0, so with a single program 1 is already past the end.
  EXPECT_EQ(KRO_GetPrgNameByID(1, info, &length), kSimNotFound);
  // A second run starts over.
  ASSERT_EQ(KRO_RtRun("main"), KRO_OK);
  // State "3" may still be left from the first run, so waiting for it would prove nothing. The
  // earlier messages have been taken, so this text must be new, and a total of 10 instead of 20
  // shows that the variables were reset.
  ASSERT_TRUE(Eventually([] { return Messages("main") == "total=10\ndone\n"; }));
}

TEST_F(Programs, CompileErrorsArriveAsTheLastError) {
  StartAndConnect();
  Download("broken.bas", "x = 1\nWHILE x < 3\nx = x + 1\n");
  EXPECT_EQ(KRO_RtCompile("broken"), kSimCompileError);
  // The code comes separately from the compile's own answer, hence the polling. It is waited for
  // before the text is read, since that read can be done only once.
  EXPECT_TRUE(Eventually([] { return Item(setting::kLastErrorCode) == "A0000005"; }));
  // The text itself is the simulator's (sim/tests); the library hands it on once.
  EXPECT_NE(Item(setting::kLastErrorText), "") << "the controller's text arrives with its code";
  EXPECT_EQ(Item(setting::kLastErrorText), "") << "the text is taken by the read";
  EXPECT_EQ(KRO_RtDbCompile("broken"), kSimCompileError);
  EXPECT_EQ(KRO_RtRlsCompile("missing"), kSimNotFound);
  // Replaces the source under the same name, now with the missing WEND, to show that an earlier
  // failure does not block a later compile.
  Download("broken.bas", "x = 1\nWHILE x < 3\nx = x + 1\nWEND\n");
  EXPECT_EQ(KRO_RtRlsCompile("broken"), KRO_OK);
}

TEST_F(Programs, RuntimeErrorsEndTheTask) {
  StartAndConnect();
  Download("div.bas", "PRINT \"before\"\nd = 0\nPRINT 1 / d\nPRINT \"after\"\n");
  ASSERT_EQ(KRO_RtCompile("div"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("div"), KRO_OK);
  ASSERT_TRUE(WaitForState("div", "4"));
  EXPECT_EQ(Messages("div"), "before\n");
  EXPECT_EQ(Item(setting::kLastErrorCode), "A0000008");
  EXPECT_NE(Item(setting::kLastErrorText), "") << "the runtime error's text arrives with its code";
}

TEST_F(Programs, EndlessProgramsCanBeStoppedAndReset) {
  StartAndConnect();
  // The status words are the simulator's (sim/tests); the listener hands on every change.
  ASSERT_TRUE(Eventually([] { return Item(setting::kControllerStatus) != ""; }));
  // Remembered as the reference for two later checks: the status must differ from it while a task
  // runs and equal it again after the reset.
  const std::string idle = Item(setting::kControllerStatus);
  // One loop computes without a pause and the other spends its time in WAIT, so stopping is tried
  // on both kinds.
  Download("spin.bas", "n = 0\nWHILE 1\nn = n + 1\nWEND\n");
  Download("idle.bas", "WHILE 1\nWAIT 5\nWEND\n");
  ASSERT_EQ(KRO_RtCompile("spin"), KRO_OK);
  ASSERT_EQ(KRO_RtCompile("idle"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("spin"), KRO_OK);
  // The second run below is refused as busy only if the first has really started.
  ASSERT_TRUE(WaitForState("spin", "1"));
  EXPECT_TRUE(Eventually([&] { return Item(setting::kControllerStatus) != idle; })) << "a running task changes it";
  EXPECT_EQ(KRO_RtRun("spin"), kSimTaskBusy);
  EXPECT_EQ(KRO_RtStop("spin"), KRO_OK);
  ASSERT_TRUE(WaitForState("spin", "0"));
  ASSERT_EQ(KRO_RtRun("spin"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("idle"), KRO_OK);
  ASSERT_TRUE(WaitForState("idle", "1"));
  // One reset ends both tasks, with no KRO_RtStop for either.
  EXPECT_EQ(KRO_CtrlReset(), KRO_OK);
  EXPECT_TRUE(WaitForState("spin", "0"));
  EXPECT_TRUE(WaitForState("idle", "0"));
  EXPECT_TRUE(Eventually([&] { return Item(setting::kControllerStatus) == idle; })) << "the reset puts it back";
  EXPECT_EQ(KRO_RtStop("spin"), KRO_OK) << "stopping a stopped task is no error";
  // A known program that is already stopped is accepted above, but a name the controller does not
  // have is an error.
  EXPECT_EQ(KRO_RtStop("ghost"), kSimNotFound);
}

}  // namespace
}  // namespace kro::e2e
