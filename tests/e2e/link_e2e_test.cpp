// Connecting the library to the simulator: the settings exchanged at connect, the liveness
// probe, the listener, hosts that come one after another, and the simulator's faults as the
// library meets them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "sim_fixture.h"

namespace kro::e2e {
namespace {

class Link : public SimTest {};

TEST_F(Link, ConnectsProbesAndReadsSettings) {
  options.axisCount = 5;  // setting 4, as the test has it rather than the simulator's default
  StartAndConnect();
  EXPECT_EQ(Item(setting::kConnectionState), "1");
  EXPECT_EQ(Item(setting::kLockState), "0");
  EXPECT_EQ(Item(setting::kData1Port), std::to_string(simulator->data1Port()));
  EXPECT_EQ(Item(setting::kData2Port), std::to_string(simulator->data2Port()));
  EXPECT_NE(Item(1), "<failed>") << "the firmware version (sim/tests checks what it is)";
  EXPECT_EQ(Item(4), "5");
  EXPECT_EQ(Item(setting::kConnectOption), "0") << "the connect option the library wrote";
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  EXPECT_TRUE(Eventually([] { return Item(setting::kControllerStatus) != ""; })) << "the status is pushed to a new listener";
  EXPECT_EQ(KRO_SetCtrInfo(20, "hello", 5), KRO_OK);
  EXPECT_EQ(Item(20), "hello");
  EXPECT_EQ(KRO_SetCtrInfo(setting::kLockState, "1", 1), 0xA000000Du) << "read-only";
  char value[16] = {};
  uint32_t length = 0;
  EXPECT_EQ(KRO_GetCtrInfo(99, 0, value, &length), kSimNotFound);
}

TEST_F(Link, ServesHostAfterHost) {
  StartAndConnect();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
    ASSERT_EQ(Connect(), KRO_OK) << i;
    EXPECT_EQ(KRO_SetCtrInfo(20, std::to_string(i).c_str(), 1), KRO_OK);
    EXPECT_EQ(Item(20), std::to_string(i)) << "the controller keeps its state between hosts";
    EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  }
}

TEST_F(Link, DroppedConnectionEndsTheLink) {
  options.faults.dropAfterCommands = 5;  // the four settings of the connect, then one more
  StartAndConnect();
  EXPECT_NE(Item(1), "<failed>") << "the fifth command is answered";
  EXPECT_EQ(KRO_RtCompile("main"), KRO_E_COMMUNICATION);
  EXPECT_EQ(KRO_RtCompile("main"), KRO_E_NOT_CONNECTED);
  ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
  EXPECT_EQ(Connect(), KRO_OK) << "a new connection is served afresh";
}

TEST_F(Link, GarbageReplyFailsOneCommandOnly) {
  options.faults.garbageReplyAt = 5;
  StartAndConnect();
  EXPECT_EQ(KRO_WriteInitialValue(), KRO_E_COMMUNICATION);
  EXPECT_EQ(KRO_WriteInitialValue(), KRO_OK);
}

TEST_F(Link, DelayedRepliesAreStillRead) {
  options.faults.replyDelayMs = 300;
  StartAndConnect();
  EXPECT_EQ(KRO_WriteInitialValue(), KRO_OK);
  EXPECT_EQ(KRO_ResetMotionInfo(), KRO_OK);
}

TEST_F(Link, ASlowReplyHoldsTheCommandChannel) {
  // A debugger command on a program that meets no breakpoint is answered only at the
  // simulator's reply limit, set here to twice the send lock's wait.
  options.debugReplyLimitMs = 2000;
  StartAndConnect();
  Download("loop.bas", "n = 0\nWHILE 1\nn = n + 1\nWAIT 1\nWEND\n");
  ASSERT_EQ(KRO_RtDbCompile("loop"), KRO_OK);
  ASSERT_EQ(KRO_RtDbInit("loop"), KRO_OK);
  ASSERT_TRUE(WaitForState("loop", "2"));

  uint32_t line = 0;
  auto slow = std::async(std::launch::async, [&line] { return KRO_RtDbContinue("loop", &line); });
  // The task runs as soon as the simulator has the command, a good second before its reply.
  ASSERT_TRUE(WaitForState("loop", "1"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(KRO_ResetMotionInfo(), KRO_E_SEND_LOCK_BUSY) << "a second thread cannot start its exchange";
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_GE(waited.count(), 900) << "refused only once the send lock's wait has passed";

  EXPECT_EQ(slow.get(), KRO_OK) << "the slow command still gets its own reply";
  EXPECT_GE(line, 2u);
  EXPECT_LE(line, 5u);
  EXPECT_EQ(KRO_RtDbPause("loop", &line), KRO_OK) << "the channel is free again";
  EXPECT_TRUE(WaitForState("loop", "2"));
  EXPECT_EQ(KRO_RtStop("loop"), KRO_OK);
}

}  // namespace
}  // namespace kro::e2e
