// The controller's data through the library: global variables shared with programs, axis
// positions that change as axes move, motion data blocks, variable descriptors and free
// commands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace kro::e2e {
namespace {

// Sends values to the controller through the KRO_ calls, or lets a small downloaded program
// produce them, and reads them back to compare. Every test calls StartAndConnect first. Those with
// a program then download, compile and run it, and wait for state "3" before they check its final
// values. Refused requests are tested beside the accepted ones, each against the exact code the
// simulator answers with.
class Data : public SimTest {};

TEST_F(Data, GlobalsAreSharedWithPrograms) {
  StartAndConnect();
  const double in[3] = {1.5, -2, 0.1};
  ASSERT_EQ(KRO_CtrlSetGlobalVars(0, 10, 3, in), KRO_OK);
  Download("main.bas", "VR(20) = VR(10) + VR(11) + VR(12)\nVR(21) = VR(20) * 2\n");
  ASSERT_EQ(KRO_RtCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("main"), KRO_OK);
  ASSERT_TRUE(WaitForState("main", "3"));
  double out[2] = {};
  ASSERT_EQ(KRO_CtrlGetGlobalVars(0, 20, 2, out), KRO_OK);
  // The expected sum is added in the program's order, left to right, because the result of a
  // floating-point sum can depend on that order. 0.1 has no exact binary form, so a value
  // shortened on its way would break the equality.
  EXPECT_EQ(out[0], 1.5 + -2 + 0.1) << "doubles travel exactly";
  EXPECT_EQ(out[1], (1.5 + -2 + 0.1) * 2);
  // The 7 makes the check below meaningful: a 0 can only have come from the read. Type 0 holds 1.5
  // at this same index.
  double other[1] = {7};
  ASSERT_EQ(KRO_CtrlGetGlobalVars(1, 10, 1, other), KRO_OK);
  EXPECT_EQ(other[0], 0) << "type 1 is a table of its own";

  // For types 2 and 3 an element is one byte, so a count of 3 fills these arrays. 0xFF and 0x80
  // have the top bit set and would show a conversion that treats them as text or signed numbers.
  const unsigned char bytes[3] = {0xFF, 0x80, 0x7F};
  ASSERT_EQ(KRO_CtrlSetGlobalVars(2, 0, 3, bytes), KRO_OK);
  ASSERT_EQ(KRO_CtrlSetGlobalVars(3, 0, 3, bytes), KRO_OK);
  unsigned char back2[3] = {}, back3[3] = {};
  ASSERT_EQ(KRO_CtrlGetGlobalVars(2, 0, 3, back2), KRO_OK);
  ASSERT_EQ(KRO_CtrlGetGlobalVars(3, 0, 3, back3), KRO_OK);
  EXPECT_EQ(std::memcmp(back2, bytes, 3), 0);
  EXPECT_EQ(std::memcmp(back3, bytes, 3), 0);
  EXPECT_EQ(KRO_CtrlGetGlobalVars(9, 0, 1, out), kSimBadArgument);
  // Eight elements from 1020 would reach index 1027; the request is refused as a whole, not cut
  // short.
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, 1020, 8, out), kSimBadArgument);
}

TEST_F(Data, InitialValuesComeBackAtReset) {
  StartAndConnect();
  const double initial[1] = {5};
  const double later[1] = {9};
  ASSERT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, initial), KRO_OK);
  ASSERT_EQ(KRO_WriteInitialValue(), KRO_OK);
  // Written after the save, so the reset has two candidates: it must bring back 5, the value at
  // the time of KRO_WriteInitialValue, and not the latest 9.
  ASSERT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, later), KRO_OK);
  ASSERT_EQ(KRO_CtrlReset(), KRO_OK);
  double value[1] = {};
  ASSERT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, value), KRO_OK);
  EXPECT_EQ(value[0], 5);
}

TEST_F(Data, AxesMoveOverTime) {
  StartAndConnect();
  // WAIT IDLE holds the program until axis 1 has stopped. State "3" therefore also means that the
  // move is over and that VR(0) has the final position.
  Download("move.bas", "SPEED 1, 200\nMOVEABS 1, 100\nWAIT IDLE 1\nVR(0) = DPOS(1)\n");
  ASSERT_EQ(KRO_RtCompile("move"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("move"), KRO_OK);
  const uint32_t axes[2] = {0, 1};
  double command[2] = {}, feedback[2] = {};
  // Both bounds are strict, which rules out a read before the start or after the arrival. The read
  // that ends the polling leaves its values in command and feedback, so the comparison that
  // follows uses two positions from one call.
  ASSERT_TRUE(Eventually([&] {
    return KRO_GetAxesPosInfo(axes, command, feedback, 2) == KRO_OK && command[1] > 0 && command[1] < 100;
  })) << "half a second for 100 units: some read falls within the move";
  EXPECT_LT(feedback[1], command[1]) << "the feedback trails while the axis moves";
  ASSERT_TRUE(WaitForState("move", "3"));
  ASSERT_EQ(KRO_GetAxesPosInfo(axes, command, feedback, 2), KRO_OK);
  EXPECT_EQ(command[0], 0);
  EXPECT_EQ(command[1], 100);
  EXPECT_EQ(feedback[1], 100);
  double vr[1] = {};
  ASSERT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, vr), KRO_OK);
  EXPECT_EQ(vr[0], 100);
  const uint32_t missing[1] = {8};
  EXPECT_EQ(KRO_GetAxesPosInfo(missing, command, feedback, 1), kSimBadArgument);
  // Sets the commanded position back to 0 without a move. The same call also drops the stored
  // motion blocks, as MotionBlocksKeepTheirBytes checks.
  ASSERT_EQ(KRO_ResetMotionInfo(), KRO_OK);
  ASSERT_EQ(KRO_GetAxesPosInfo(axes, command, feedback, 2), KRO_OK);
  EXPECT_EQ(command[1], 0);
}

TEST_F(Data, FreeCommandsReadWriteAndMove) {
  StartAndConnect();
  char reply[64] = {};
  uint32_t length = 0;
  // An assignment is answered with an empty reply, while a leading "?" asks for the value of an
  // expression as text: 2.5 * 2 comes back as "5", with no decimals.
  ASSERT_EQ(KRO_Command("VR(3) = 2.5", reply, &length), KRO_OK);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(KRO_Command("?VR(3) * 2", reply, &length), KRO_OK);
  EXPECT_EQ(std::string(reply, length), "5");
  ASSERT_EQ(KRO_Command("SPEED 0, 1000", reply, &length), KRO_OK);
  ASSERT_EQ(KRO_Command("MOVE 0, -10", reply, &length), KRO_OK);
  // The test does not count on the move being over once MOVE is answered. It polls until the axis
  // is idle, and only then compares the position, 10 below its start at 0.
  ASSERT_TRUE(Eventually([&] {
    return KRO_Command("?IDLE(0)", reply, &length) == KRO_OK && std::string(reply, length) == "1";
  }));
  ASSERT_EQ(KRO_Command("?DPOS(0)", reply, &length), KRO_OK);
  EXPECT_EQ(std::string(reply, length), "-10");
  // A free command answered with a text (which one is the simulator's, see sim/tests).
  length = 0;
  // The previous reply, "-10", had left 3 in length; since it is cleared just before, a value
  // above 0 must belong to this reply.
  ASSERT_EQ(KRO_Command("VERSION", reply, &length), KRO_OK);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(KRO_Command("REBOOT", reply, &length), kSimUnknownCommand);
  EXPECT_EQ(KRO_Command("?VR(", reply, &length), kSimBadArgument);
}

TEST_F(Data, MotionBlocksKeepTheirBytes) {
  StartAndConnect();
  // Holds a '|' and a zero byte, which could cut the block short if it were handled as delimited
  // or C text. For the same reason the result is compared with memcmp over all six bytes.
  const char block[6] = {'a', '|', '\0', 'b', '|', 'c'};
  ASSERT_EQ(KRO_SetMotionInfo(3, 7, block, 6), KRO_OK);
  char back[16] = {};
  ASSERT_EQ(KRO_GetMotionInfo(3, 7, back), KRO_OK);
  EXPECT_EQ(std::memcmp(back, block, 6), 0);
  // Both numbers select the block: the first is the same as above, yet nothing is stored under 8.
  EXPECT_EQ(KRO_GetMotionInfo(3, 8, back), kSimNotFound);
  ASSERT_EQ(KRO_ResetMotionInfo(), KRO_OK);
  EXPECT_EQ(KRO_GetMotionInfo(3, 7, back), kSimNotFound);
}

TEST_F(Data, VariableDescriptorsNameWhatTheyRead) {
  StartAndConnect();
  Download("main.bas", "count = 3\nspeed = 12.5\nVR(4) = -1\n");
  ASSERT_EQ(KRO_RtCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("main"), KRO_OK);
  ASSERT_TRUE(WaitForState("main", "3"));
  const char* names[] = {"main:speed", "VR(4)", "main:nothing", "MPOS(2)"};
  // Each descriptor takes 156 bytes: a zero-padded name in the first 148, a four-byte status at
  // 148 and four more bytes at 152. For the second one, that puts the status at 156 + 148 = 304.
  // The 0xEE filling stays in the status and the tail, so a status of 0 must have been written by
  // the call.
  std::vector<unsigned char> descriptors(4 * 156, 0xEE);
  for (int i = 0; i < 4; ++i) {
    unsigned char* d = descriptors.data() + i * 156;
    std::memset(d, 0, 148);
    std::memcpy(d, names[i], std::strlen(names[i]));
  }
  char data[128] = {};
  uint32_t length = 0;
  ASSERT_EQ(KRO_GetVariables(descriptors.data(), 4, data, &length), KRO_OK);
  // One unknown name does not fail the call. Its field stays empty between two semicolons, so the
  // later values keep their positions, and its own status tells the reason.
  EXPECT_EQ(std::string(data, length), "12.5;-1;;0");
  const uint32_t expected[4] = {0, 0, kSimNotFound, 0};
  for (int i = 0; i < 4; ++i) {
    uint32_t status = 0;
    // Copied out because reading the byte buffer through a uint32_t pointer would break the
    // aliasing rules.
    std::memcpy(&status, descriptors.data() + i * 156 + 148, 4);
    EXPECT_EQ(status, expected[i]) << names[i];
    EXPECT_EQ(descriptors[static_cast<std::size_t>(i * 156 + 152)], 0xEE) << "the last bytes are the host's";
  }
}

}  // namespace
}  // namespace kro::e2e
