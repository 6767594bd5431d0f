// Debugger stepping and local variables against the fake controller: the second reply field
// as data, outputs left alone on every failure, and the lock and state rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.h"
#include "wire/hex.h"

namespace kro::testing {
namespace {

using StepCall = uint32_t(KRO_CALL*)(const char*, uint32_t*);

struct Step {
  const char* word;
  StepCall call;
  bool refusedWhileLocked;
};

const Step kSteps[] = {
    {"DbRun", KRO_RtDbRun, false},   {"DbContinue", KRO_RtDbContinue, true}, {"DbStep", KRO_RtDbStep, true},
    {"DbNext", KRO_RtDbNext, true},  {"DbPause", KRO_RtDbPause, true},
};

constexpr uint32_t kUntouched = CallerText::kUntouched;

uint32_t LocalVars(char* vars = nullptr, uint32_t* length = nullptr) {
  static char buffer[64];
  static uint32_t size;
  return KRO_RtGetDbgLocalVars("main", "f", vars != nullptr ? vars : buffer, length != nullptr ? length : &size);
}

using DebuggerCommands = LinkTest;

TEST_F(DebuggerCommands, EachStepSendsItsTextAndStoresTheSecondField) {
  Connect(fake);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& s = kSteps[i];
    const uint32_t position = 0x40 + static_cast<uint32_t>(i);
    fake.reply(s.word, std::string(s.word) + "|00000000|" + ToHex8(position) + "|");
    uint32_t value = kUntouched;
    EXPECT_EQ(s.call("main", &value), KRO_OK) << s.word;
    EXPECT_EQ(value, position) << s.word;
    expected.push_back(std::string(s.word) + "|main|");
  }
  EXPECT_EQ(SentSoFar(fake), expected);
}

TEST_F(DebuggerCommands, ReplyFormsOfAStep) {
  Connect(fake);
  const struct {
    const char* body;
    uint32_t code;
    uint32_t value;
  } cases[] = {
      {"00000000|0000002A|", KRO_OK, 42},
      {"00000000|2A", KRO_OK, 42},                          // no leading zeros, no trailing separator
      {"00000000|0000002A|FFFF|", KRO_OK, 42},              // further fields are ignored
      {"00000000||", KRO_OK, kUntouched},                   // an empty data field leaves the value
      {"90000003|0000002A|", KRO_E_NOT_CONNECTED, kUntouched},  // the controller's code, unchanged
      {"00000007|", 7, kUntouched},
      {"00000000", KRO_E_COMMUNICATION, kUntouched},        // one field is too few
      {"", KRO_E_COMMUNICATION, kUntouched},
  };
  for (const auto& c : cases) {
    fake.reply("DbStep", std::string("DbStep|") + c.body);
    uint32_t value = kUntouched;
    EXPECT_EQ(KRO_RtDbStep("main", &value), c.code) << c.body;
    EXPECT_EQ(value, c.value) << c.body;
  }
}

TEST_F(DebuggerCommands, AOneFieldReplyIsGoneOnceItHasFailed) {
  Connect(fake);
  fake.reply("DbStep", "DbStep|00000000");
  uint32_t value = kUntouched;
  EXPECT_EQ(KRO_RtDbStep("main", &value), KRO_E_COMMUNICATION);
  fake.reply("DbStep", "DbStep|00000000|0000002A|");
  EXPECT_EQ(KRO_RtDbStep("main", &value), KRO_OK);
  EXPECT_EQ(value, 42u);
}

TEST_F(DebuggerCommands, LocalVariablesAreTheSecondFieldsBytes) {
  Connect(fake);
  const struct {
    const char* body;
    uint32_t code;
    const char* vars;  // null: vars and its length untouched
  } cases[] = {
      {"00000000|a=1;b=2|", KRO_OK, "a=1;b=2"},
      {"00000000|a=1|b=2|", KRO_OK, "a=1"},  // a listing ends at the next separator
      {"00000000||", KRO_OK, ""},
      {"00000000|x", KRO_OK, "x"},
      {"00000005|a=1|", 5, nullptr},
      {"00000000", KRO_E_COMMUNICATION, nullptr},
  };
  for (const auto& c : cases) {
    fake.reply("DbLocalVars", std::string("DbLocalVars|") + c.body);
    CallerText vars;
    EXPECT_EQ(LocalVars(vars.bytes, &vars.length), c.code) << c.body;
    vars.ExpectHolds(c.vars, c.body);
  }
  EXPECT_EQ(fake.commandsAfterConnect().back(), "DbLocalVars|main|f|");
}

TEST_F(DebuggerCommands, TheLockFlagRefusesAllButRunBeforeTheState) {
  FakeController locked(LockedController());
  locked.reply("DbRun", "DbRun|00000000|00000001|");
  Connect(locked);
  for (int pass = 0; pass < 2; ++pass) {
    for (const Step& s : kSteps) {
      uint32_t value = kUntouched;
      const uint32_t allowed = pass == 0 ? KRO_OK : KRO_E_NOT_CONNECTED;
      EXPECT_EQ(s.call("main", &value), s.refusedWhileLocked ? KRO_E_LOCKED : allowed) << s.word << " pass " << pass;
      if (s.refusedWhileLocked) {
        EXPECT_EQ(s.call(nullptr, nullptr), KRO_E_LOCKED) << s.word;
      }
      EXPECT_EQ(value, pass == 0 && !s.refusedWhileLocked ? 1u : kUntouched) << s.word;
    }
    EXPECT_EQ(LocalVars(), KRO_E_LOCKED);
    SetState(0);  // second pass: the lock flag still comes first
  }
  EXPECT_EQ(SentSoFar(locked), std::vector<std::string>{"DbRun|main|"});
}

TEST_F(DebuggerCommands, OnlyState1IsAllowedAndNullsAreCheckedAfterIt) {
  Connect(fake);
  uint32_t value = kUntouched;
  uint32_t length = kUntouched;
  char vars[8];
  for (int state : {2, 0}) {
    SetState(state);
    for (const Step& s : kSteps) {
      EXPECT_EQ(s.call("main", &value), KRO_E_NOT_CONNECTED) << s.word << " state " << state;
      EXPECT_EQ(s.call(nullptr, nullptr), KRO_E_NOT_CONNECTED) << s.word << " state " << state;
    }
    EXPECT_EQ(LocalVars(), KRO_E_NOT_CONNECTED);
    EXPECT_EQ(KRO_RtGetDbgLocalVars(nullptr, nullptr, nullptr, nullptr), KRO_E_NOT_CONNECTED);
  }
  SetState(1);
  for (const Step& s : kSteps) {
    EXPECT_EQ(s.call(nullptr, &value), KRO_E_INVALID_ARGUMENT) << s.word;
    EXPECT_EQ(s.call("main", nullptr), KRO_E_INVALID_ARGUMENT) << s.word;
  }
  EXPECT_EQ(KRO_RtGetDbgLocalVars(nullptr, "f", vars, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_RtGetDbgLocalVars("main", nullptr, vars, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_RtGetDbgLocalVars("main", "f", nullptr, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_RtGetDbgLocalVars("main", "f", vars, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(value, kUntouched);
  EXPECT_EQ(length, kUntouched);
  EXPECT_TRUE(SentSoFar(fake).empty());
}

}  // namespace
}  // namespace kro::testing
