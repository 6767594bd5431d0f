// The simple command family against the fake controller: the text each member sends, the
// code it hands back, and which lock-flag and connection-state rules it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "command_test.h"
#include "wire/hex.h"
#include "api/process_link.h"

namespace kro::testing {
namespace {

struct Member {
  const char* label;
  uint32_t (*call)();
  uint32_t (*callWithNullName)();  // null for the members without a name
  const char* text;                // what it sends
  const char* reply;               // the reply it waits for; null for the reset
  bool worksInState2;
  bool refusedWhileLocked;
};

const Member kMembers[] = {
    {"RtCompile", [] { return KRO_RtCompile("main"); }, [] { return KRO_RtCompile(nullptr); }, "Compile|main|",
     "Compile", false, false},
    {"RtRlsCompile", [] { return KRO_RtRlsCompile("main"); }, [] { return KRO_RtRlsCompile(nullptr); },
     "RlsCompile|main|", "RlsCompile", false, false},
    {"RtDbCompile", [] { return KRO_RtDbCompile("main"); }, [] { return KRO_RtDbCompile(nullptr); },
     "DbCompile|main|", "DbCompile", false, false},
    {"RtRun", [] { return KRO_RtRun("main"); }, [] { return KRO_RtRun(nullptr); }, "Run|main|", "Run", true, false},
    {"RtStop", [] { return KRO_RtStop("main"); }, [] { return KRO_RtStop(nullptr); }, "Stop|main|", "Stop", true,
     false},
    {"RtDbInit", [] { return KRO_RtDbInit("main"); }, [] { return KRO_RtDbInit(nullptr); }, "DbInit|main|",
     "DbInit", false, false},
    {"RtDbQuit", [] { return KRO_RtDbQuit("main"); }, [] { return KRO_RtDbQuit(nullptr); }, "DbQuit|main|",
     "DbQuit", false, false},
    {"RtDbBreakpoint", [] { return KRO_RtDbBreakpoint("main", 12); }, [] { return KRO_RtDbBreakpoint(nullptr, 12); },
     "DbBreakpoint|main|12|", "DbBreakpoint", false, true},
    {"RtDbClearpoint", [] { return KRO_RtDbClearpoint("main", -3); }, [] { return KRO_RtDbClearpoint(nullptr, 1); },
     "DbClearpoint|main|-3|", "DbClearpoint", false, true},
    {"RtDbDeletepoints", [] { return KRO_RtDbDeletepoints("main"); }, [] { return KRO_RtDbDeletepoints(nullptr); },
     "DbDeletepoints|main|", "DbDeletepoints", false, true},
    {"CtrlReset", [] { return KRO_CtrlReset(); }, nullptr, "ResetCtrl|", nullptr, true, false},
    {"WriteInitialValue", [] { return KRO_WriteInitialValue(); }, nullptr, "WriteInitial|", "WriteInitial", false,
     false},
    {"ResetMotionInfo", [] { return KRO_ResetMotionInfo(); }, nullptr, "ResetMotion|", "ResetMotion", false, false},
    {"DelDecryptedSrc", [] { return KRO_DelDecryptedSrc("main"); }, [] { return KRO_DelDecryptedSrc(nullptr); },
     "DeleteDcypSource|main|", "DeleteDcypSource", true, false},
};

class SimpleCommands : public LinkTest {
 protected:
  // The reset has no reply; a fake that answered it would leave a frame nobody reads.
  SimpleCommands() { fake.silent("ResetCtrl"); }
};

TEST_F(SimpleCommands, EachMemberSendsItsTextAndHandsBackTheControllersCode) {
  Connect(fake);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    const Member& m = kMembers[i];
    const uint32_t code = 0x1230 + static_cast<uint32_t>(i);
    if (m.reply != nullptr) fake.reply(m.reply, std::string(m.reply) + "|" + ToHex8(code));
    EXPECT_EQ(m.call(), m.reply != nullptr ? code : KRO_OK) << m.label;
    expected.push_back(m.text);
  }
  EXPECT_EQ(SentSoFar(fake), expected);
}

TEST_F(SimpleCommands, CompileTravelsAsOneFrame) {
  Connect(fake);
  ASSERT_EQ(KRO_RtCompile("main"), KRO_OK);
  const std::string bytes = fake.commandBytes();
  const std::string frame = "0000000DCompile|main|";
  ASSERT_GE(bytes.size(), frame.size());
  EXPECT_EQ(bytes.substr(bytes.size() - frame.size()), frame);
}

TEST_F(SimpleCommands, TheWholeReplyBodyIsTheCode) {
  Connect(fake);
  const struct {
    const char* payload;
    uint32_t code;
  } cases[] = {
      {"Compile|00000000", KRO_OK},       {"Compile|00000000|", 0xFFFFFFFFu},  // a separator after the code
      {"Compile|1", 1},                   {"Compile|", KRO_OK},
      {"Compile", KRO_OK},                {"Compile|90000003", KRO_E_NOT_CONNECTED},
      {"Compile|0000002a", 0x2A},
  };
  for (const auto& c : cases) {
    fake.reply("Compile", c.payload);
    EXPECT_EQ(KRO_RtCompile("main"), c.code) << c.payload;
  }
}

TEST_F(SimpleCommands, State2RefusesTheMembersThatNeedState1) {
  Connect(fake);
  SetState(2);
  std::vector<std::string> expected;
  for (const Member& m : kMembers) {
    EXPECT_EQ(m.call(), m.worksInState2 ? KRO_OK : KRO_E_NOT_CONNECTED) << m.label;
    if (m.worksInState2) expected.push_back(m.text);
  }
  EXPECT_EQ(SentSoFar(fake), expected);
}

TEST_F(SimpleCommands, State0RefusesEveryMemberBeforeItsArguments) {
  Connect(fake);
  SetState(0);
  for (const Member& m : kMembers) {
    EXPECT_EQ(m.call(), KRO_E_NOT_CONNECTED) << m.label;
    if (m.callWithNullName != nullptr) {
      EXPECT_EQ(m.callWithNullName(), KRO_E_NOT_CONNECTED) << m.label;
    }
  }
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(SimpleCommands, ANullNameIsAnInvalidArgumentAndSendsNothing) {
  Connect(fake);
  for (const Member& m : kMembers) {
    if (m.callWithNullName != nullptr) {
      EXPECT_EQ(m.callWithNullName(), KRO_E_INVALID_ARGUMENT) << m.label;
    }
  }
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(SimpleCommands, TheLockFlagRefusesOnlyTheBreakpointMembersAndComesFirst) {
  FakeController locked(LockedController());
  locked.silent("ResetCtrl");
  Connect(locked);
  std::vector<std::string> expected;
  for (const Member& m : kMembers) {
    EXPECT_EQ(m.call(), m.refusedWhileLocked ? KRO_E_LOCKED : KRO_OK) << m.label;
    if (m.refusedWhileLocked) {
      EXPECT_EQ(m.callWithNullName(), KRO_E_LOCKED) << m.label;
    } else {
      expected.push_back(m.text);
    }
  }
  SetState(0);
  for (const Member& m : kMembers) {
    EXPECT_EQ(m.call(), m.refusedWhileLocked ? KRO_E_LOCKED : KRO_E_NOT_CONNECTED) << m.label;
  }
  EXPECT_EQ(SentSoFar(locked), expected);
}

TEST_F(SimpleCommands, PointsGoOutSignedAndLongTextsGoOutWhole) {
  Connect(fake);
  const std::string longName(100, 'n');
  const struct {
    uint32_t (*call)(const std::string& name);
    const char* name;
    std::string text;
  } cases[] = {
      {[](const std::string& n) { return KRO_RtDbBreakpoint(n.c_str(), 4294967295u); }, "main",
       "DbBreakpoint|main|-1|"},
      {[](const std::string& n) { return KRO_RtDbBreakpoint(n.c_str(), 2147483648u); }, "main",
       "DbBreakpoint|main|-2147483648|"},
      {[](const std::string& n) { return KRO_RtDbClearpoint(n.c_str(), INT32_MIN); }, "main",
       "DbClearpoint|main|-2147483648|"},
      {[](const std::string& n) { return KRO_RtDbBreakpoint(n.c_str(), 2147483647u); }, nullptr,
       "DbBreakpoint|" + longName + "|2147483647|"},
      {[](const std::string& n) { return KRO_RtDbClearpoint(n.c_str(), 7); }, nullptr,
       "DbClearpoint|" + longName + "|7|"},
      {[](const std::string& n) { return KRO_DelDecryptedSrc(n.c_str()); }, nullptr,
       "DeleteDcypSource|" + longName + "|"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(c.name != nullptr ? std::string(c.name) : longName), KRO_OK) << c.text;
    expected.push_back(c.text);
  }
  EXPECT_EQ(SentSoFar(fake), expected);
}

TEST_F(SimpleCommands, ResetReadsNothingAndLeavesTheSendLockFree) {
  // A frame that arrives after the reset is left for the next command's read: that command
  // meets it instead of its own reply, and the one after gets the reply left over.
  fake.reply("ResetCtrl", "Other|00000001");
  Connect(fake);
  auto reset = std::async(std::launch::async, [] { return KRO_CtrlReset(); });
  ASSERT_EQ(reset.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the reset waited for a reply";
  EXPECT_EQ(reset.get(), KRO_OK);
  EXPECT_FALSE(ProcessLink().sendLock().held());
  EXPECT_EQ(KRO_RtCompile("main"), KRO_E_COMMUNICATION);
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
}

TEST_F(SimpleCommands, AFailedSendIsReturnedAndEndsTheLink) {
  Connect(fake);
  ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
  SetState(1);  // the host claims a link that is gone: only the send can tell
  EXPECT_EQ(KRO_CtrlReset(), KRO_E_COMMUNICATION);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_FALSE(ProcessLink().sendLock().held());
  SetState(1);
  EXPECT_EQ(KRO_RtStop("main"), KRO_E_COMMUNICATION);
  EXPECT_EQ(ProcessLink().state(), 0);
}

TEST_F(SimpleCommands, AReplyForAnotherCommandStaysFiledForIt) {
  Connect(fake);
  fake.reply("Compile", "Run|0000002A");
  EXPECT_EQ(KRO_RtCompile("main"), KRO_E_COMMUNICATION);
  // Run's own reply (code 0) is filed behind the older one, which the wait takes first.
  EXPECT_EQ(KRO_RtRun("main"), 0x2Au);
  EXPECT_EQ(KRO_RtRun("main"), KRO_OK);
}

}  // namespace
}  // namespace kro::testing
