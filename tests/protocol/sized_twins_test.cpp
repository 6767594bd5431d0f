// The sized twins: a value is written only when it fits, its length is always reported, and a
// buffer too small consumes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "wire/descriptor.h"

namespace kro::testing {
namespace {

// How often `needle` occurs in everything the fake controller received on the command channel.
std::size_t TimesSent(const FakeController& fake, const std::string& needle) {
  const std::string bytes = fake.commandBytes();
  std::size_t count = 0;
  // Moves on by one byte after a hit, so overlapping occurrences count too. The whole record is
  // searched, which is why a caller interested in new traffic subtracts an earlier count.
  for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++count;
  return count;
}

using SizedCall = std::function<uint32_t(char* buffer, uint32_t capacity, uint32_t* length)>;

class SizedTwins : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }
};

// Every twin whose value comes from the controller: a length query, a buffer one byte short
// and one that fits exactly. The controller's answer changes after the first call, so a
// retry that returns the first value shows it was answered from the hold, not asked again;
// the call after it is a fresh exchange.
TEST_F(SizedTwins, AValueTooLongIsHeldWhileTheCallerGrowsItsBuffer) {
  // Captured by reference by the "variables" case. It starts as zeros, so its status byte stays 0
  // until a call stores the 2A from the reply.
  std::vector<unsigned char> descriptor(kDescriptorSize, 0);
  // A reply is built as word, '|', before, value, after: the program name row gives
  // "GetProgramNameByID|00000000|first-value|".
  struct Case {
    const char* label;
    std::string word;     // the command's name, which its reply bears too
    std::string request;  // what the twin sends
    std::string before;   // the reply body up to the value
    std::string after;    // and after it
    SizedCall call;
  };
  // The motion block has nothing after its value, because its data runs to the end of the reply
  // and a closing '|' would count as part of it. In the "variables" row the field 2A before the
  // value is the status for the descriptor.
  const std::vector<Case> cases = {
      {"setting", "GetVeskInfo", "GetVeskInfo|40|2|", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetCtrInfoSized(40, 2, b, c, l); }},
      {"motion block", "GetMotionVars", "GetMotionVars|1|2|", "00000000|", "",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetMotionInfoSized(1, 2, b, c, l); }},
      {"local variables", "DbLocalVars", "DbLocalVars|p|s|", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_RtGetDbgLocalVarsSized("p", "s", b, c, l); }},
      {"variables", "GetVariables", "GetVariables|1|", "0|2A|", "|",
       [&](char* b, uint32_t c, uint32_t* l) { return KRO_GetVariablesSized(descriptor.data(), 1, b, c, l); }},
      {"free command", "Command", "Command|Echo|x", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_CommandSized("Echo|x", b, c, l); }},
      {"program name", "GetProgramNameByID", "GetProgramNameByID|7|", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetPrgNameByIDSized(7, b, c, l); }},
      {"task information", "GetTaskInfo", "GetTaskInfo|main|5|", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetPrgInfoSized("main", 5, b, c, l); }},
      {"file information", "GetFileInfo", "GetFileInfo|a.txt|0|", "00000000|", "|",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetFileInfoSized("a.txt", 0, b, c, l); }},
  };
  const std::string first = "first-value";
  const std::string second = "other-value";
  // Both values are 11 bytes long, so the reported length cannot tell them apart and only the
  // content shows which reply was used.
  const auto n = static_cast<uint32_t>(first.size());
  for (const Case& c : cases) {
    const std::size_t sentBefore = TimesSent(fake, c.request);
    fake.reply(c.word, c.word + "|" + c.before + first + c.after);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t length = 77;

    // A null buffer with capacity 0 asks for the length alone. The call reports the buffer as too
    // small but still sets length to 11.
    EXPECT_EQ(c.call(nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL) << c.label;
    EXPECT_EQ(length, n) << c.label << ": the length alone";
    // Changed while the first value is held: from here on, only a new exchange could bring
    // "other-value".
    fake.reply(c.word, c.word + "|" + c.before + second + c.after);

    length = 77;
    // Ten bytes for eleven. This second refusal must leave the hold in place for the call that
    // follows.
    EXPECT_EQ(c.call(buffer, n - 1, &length), KRO_E_BUFFER_TOO_SMALL) << c.label;
    EXPECT_EQ(length, n) << c.label;
    // Compares all 32 bytes, so a partly copied value would show as well.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << c.label << ": nothing written";
    if (c.word == "GetVariables") {
      // The reply with status 2A has already arrived, but the descriptor must not change while the
      // value itself is refused.
      EXPECT_EQ(descriptor[kDescriptorStatusOffset], 0) << "no status written";
    }

    // Exactly 11 bytes are enough, as no terminator is added and none has to be allowed for.
    EXPECT_EQ(c.call(buffer, n, &length), KRO_OK) << c.label;
    EXPECT_EQ(std::string(buffer, length), first) << c.label << ": the retry returns the value first sent";
    EXPECT_EQ(buffer[n], '#') << c.label;
    EXPECT_EQ(TimesSent(fake, c.request) - sentBefore, 1u) << c.label << ": asked once for three calls";

    // The call that delivered the value ended the hold, so the same request now goes to the
    // controller and brings the second reply.
    EXPECT_EQ(c.call(buffer, sizeof buffer, &length), KRO_OK) << c.label;
    EXPECT_EQ(std::string(buffer, length), second) << c.label << ": the next call asks afresh";
  }
  EXPECT_EQ(descriptor[kDescriptorStatusOffset], 0x2A) << "the status is written once the data fits";
}

TEST_F(SizedTwins, AHoldAnswersOnlyTheSameThreadsNextCall) {
  fake.reply("Command", "Command|00000000|first-value|");
  uint32_t length = 0;
  char buffer[32];
  // Leaves "first-value" held for this thread and the request "Echo"; the steps below try what
  // keeps the hold and what ends it.
  ASSERT_EQ(KRO_CommandSized("Echo", nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  fake.reply("Command", "Command|00000000|later|");

  // Another thread asking the same is answered afresh, and leaves this thread's hold alone.
  std::thread other([] {
    char b[32];
    uint32_t l = 0;
    // Same request, but the hold belongs to the main thread, so this call makes an exchange of its
    // own and gets the current reply.
    EXPECT_EQ(KRO_CommandSized("Echo", b, sizeof b, &l), KRO_OK);
    EXPECT_EQ(std::string(b, l), "later");
  });
  // Joined before the retry, so that the other thread's exchange has certainly taken place while
  // the hold exists.
  other.join();
  ASSERT_EQ(KRO_CommandSized("Echo", buffer, sizeof buffer, &length), KRO_OK);
  EXPECT_EQ(std::string(buffer, length), "first-value");

  // Any other exchange of this thread ends the hold; so does another request.
  fake.reply("Command", "Command|00000000|first-value|");
  ASSERT_EQ(KRO_CommandSized("Echo", nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  fake.reply("Command", "Command|00000000|later|");
  // Has nothing to do with "Echo", but it is an exchange on the same thread and that is enough to
  // drop the held value.
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
  ASSERT_EQ(KRO_CommandSized("Echo", buffer, sizeof buffer, &length), KRO_OK);
  EXPECT_EQ(std::string(buffer, length), "later");

  fake.reply("Command", "Command|00000000|first-value|");
  ASSERT_EQ(KRO_CommandSized("Echo", nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  // A different request text is not answered from the hold and ends it. The reply is changed only
  // after this call, so the "Echo" that follows can return "later" only by asking again.
  ASSERT_EQ(KRO_CommandSized("Echo2", buffer, sizeof buffer, &length), KRO_OK);
  fake.reply("Command", "Command|00000000|later|");
  ASSERT_EQ(KRO_CommandSized("Echo", buffer, sizeof buffer, &length), KRO_OK);
  EXPECT_EQ(std::string(buffer, length), "later");
}

TEST_F(SizedTwins, AReconnectDropsTheHold) {
  fake.reply("Command", "Command|00000000|first-value|");
  uint32_t length = 0;
  char buffer[32];
  ASSERT_EQ(KRO_CommandSized("Echo", nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  fake.reply("Command", "Command|00000000|later|");
  ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
  Connect(fake);
  // Same thread and same request as the call that left the hold, so only the reconnect in between
  // explains the fresh answer.
  ASSERT_EQ(KRO_CommandSized("Echo", buffer, sizeof buffer, &length), KRO_OK);
  EXPECT_EQ(std::string(buffer, length), "later");
}

// The values the library keeps itself stay where they are until a buffer holds them.
TEST_F(SizedTwins, TaskMessagesAndTheLastErrorTextStayUntilTheyFit) {
  fake.push("TaskMessage|A|abcdef|");
  fake.push("LastError|0000002A|broken axis|");
  // Looks at the status snapshot, because reading the item through the library would empty the
  // text that this test needs.
  ASSERT_TRUE(Eventually([] { return StatusNow().lastErrorText == "broken axis"; }));
  // Awaited as well as the error text, since the cases below need both values in place before the
  // first call.
  ASSERT_TRUE(Eventually([] {
    for (const auto& task : StatusNow().tasks)
      if (task.name == "A") return task.messages == "abcdef";
    return false;
  }));

  struct Case {
    const char* label;
    std::string value;
    SizedCall call;
  };
  // The three values differ in what a fitting read does: it takes the messages and the error text,
  // while the connection state stays.
  const std::vector<Case> cases = {
      {"task messages", "abcdef",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetPrgInfoSized("A", KRO_PRGINFO_MESSAGES, b, c, l); }},
      {"last error text", "broken axis",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetCtrInfoSized(KRO_ITEM_LAST_ERROR_TEXT, 0, b, c, l); }},
      {"connection state", "1",
       [](char* b, uint32_t c, uint32_t* l) { return KRO_GetCtrInfoSized(KRO_ITEM_CONNECTION_STATE, 0, b, c, l); }},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<uint32_t>(c.value.size());
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t length = 0;
    EXPECT_EQ(c.call(nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL) << c.label;
    EXPECT_EQ(length, n) << c.label;
    // For the connection state n is 1, so this call passes a real buffer with capacity 0, which is
    // refused just like the null one.
    EXPECT_EQ(c.call(buffer, n - 1, &length), KRO_E_BUFFER_TOO_SMALL) << c.label;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << c.label;
    // The third call on the same value succeeds only if the two refusals before it consumed
    // nothing.
    ASSERT_EQ(c.call(buffer, n, &length), KRO_OK) << c.label << ": still there";
    EXPECT_EQ(std::string(buffer, length), c.value) << c.label;
  }
  uint32_t length = 9;
  // With no messages left there is no length to report, so even a query with capacity 0 gets the
  // no-messages code and not the one for a small buffer.
  EXPECT_EQ(KRO_GetPrgInfoSized("A", KRO_PRGINFO_MESSAGES, nullptr, 0, &length), KRO_E_NO_TASK_MESSAGES)
      << "taken by the read that fitted";
  // The error text, by contrast, is now an empty value of length 0, which fits into no buffer at
  // all.
  EXPECT_EQ(KRO_GetCtrInfoSized(KRO_ITEM_LAST_ERROR_TEXT, 0, nullptr, 0, &length), KRO_OK) << "an empty value fits";
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(TimesSent(fake, "GetVeskInfo|8|"), 0u) << "local items send nothing";
}

TEST_F(SizedTwins, GlobalsNeedTheirRoomBeforeAnythingIsSent) {
  fake.reply("GetGlobalVars", "GetGlobalVars|00000000|1.5,2,-3|");
  double values[3] = {};
  uint32_t length = 0;
  // The room follows from the request alone: three doubles of 8 bytes are 24. The call can
  // therefore refuse before any exchange, and no hold is needed.
  EXPECT_EQ(KRO_CtrlGetGlobalVarsSized(0, 0, 3, nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 24u);
  // One byte short of 24 is refused as a whole; the two doubles that would fit are not delivered.
  EXPECT_EQ(KRO_CtrlGetGlobalVarsSized(0, 0, 3, values, 23, &length), KRO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(TimesSent(fake, "GetGlobalVars|"), 0u);
  ASSERT_EQ(KRO_CtrlGetGlobalVarsSized(0, 0, 3, values, sizeof values, &length), KRO_OK);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[2], -3.0);

  unsigned char bytes[3] = {};
  EXPECT_EQ(KRO_CtrlGetGlobalVarsSized(2, 0, 3, bytes, 2, &length), KRO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u) << "one byte a value for byte types";
  ASSERT_EQ(KRO_CtrlGetGlobalVarsSized(2, 0, 3, bytes, sizeof bytes, &length), KRO_OK);
  // The -3 in the reply wraps into the unsigned byte as 253.
  EXPECT_EQ(bytes[2], static_cast<unsigned char>(-3));
  // 0x40000000 values of 8 bytes need 0x200000000 bytes, more than the 32-bit length can report,
  // so the arguments are refused instead of a shortened length being returned.
  EXPECT_EQ(KRO_CtrlGetGlobalVarsSized(0, 0, 0x40000000u, nullptr, 0, &length), KRO_E_INVALID_ARGUMENT)
      << "room beyond 32 bits";
}

TEST_F(SizedTwins, ArgumentsAreCheckedAsForTheOtherForm) {
  char buffer[8];
  uint32_t length = 0;
  // Each call breaks one rule and is otherwise valid. A null buffer is accepted only together with
  // capacity 0, as the length queries above use it.
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
      {"null buffer with room", [&] { return KRO_CommandSized("Echo", nullptr, 4, &length); }},
      {"null length", [&] { return KRO_CommandSized("Echo", buffer, sizeof buffer, nullptr); }},
      {"null length, globals", [&] { return KRO_CtrlGetGlobalVarsSized(0, 0, 1, buffer, sizeof buffer, nullptr); }},
      {"null buffer with room, task", [&] { return KRO_GetPrgInfoSized("A", 3, nullptr, 4, &length); }},
      {"null name", [&] { return KRO_GetFileInfoSized(nullptr, 0, buffer, sizeof buffer, &length); }},
  };
  // Runs while connected, so that the invalid-argument code cannot be confused with a refusal for
  // the missing connection.
  for (const auto& [label, call] : calls) EXPECT_EQ(call(), KRO_E_INVALID_ARGUMENT) << label;
  EXPECT_TRUE(SentSoFar(fake).empty());

  ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
  // Set to a nonzero value after the disconnect, to show that a call refused for its state still
  // resets the length. Kind 3 is a local query, and it needs the connection all the same.
  length = 5;
  EXPECT_EQ(KRO_GetPrgInfoSized("A", 3, buffer, sizeof buffer, &length), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace kro::testing
