// Controller settings, the library's local items and motion data.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <mutex>
#include <string>

#include "kro.h"
#include "api/process_link.h"
#include "comma_locale.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

// Covers reading and writing controller items and motion data, and the items that the library
// answers by itself. Connected tests script a reply on the fake, make the call, and compare the
// result code, the output buffer and the newest recorded command. Local items live in the
// process-wide link, so tests change them through a push, a write to item 3 or the link's status,
// and expect no traffic for them. Number formats depend on the call: item reads and motion calls
// send signed numbers, while item writes send an unsigned one.
class Settings : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  std::string lastCommand() {
    const auto all = fake.commands();
    return all.empty() ? std::string() : all.back();
  }
};

TEST(SettingsUnconnected, StateZeroRefusesEvenTheLocalItems) {
  char value[16];
  uint32_t length = 5;
  // The state is checked before local and controller items part ways, so even item 3, which is the
  // state itself, cannot be read in state zero.
  for (int32_t item : {3, 7, 8, 32, 33, 13}) {
    EXPECT_EQ(KRO_GetCtrInfo(item, 0, value, &length), KRO_E_NOT_CONNECTED) << item;
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(KRO_GetMotionInfo(1, 1, value), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_SetMotionInfo(1, 1, "x", 1), KRO_E_NOT_CONNECTED);
  // SetVeskInfo tests no state: the send on the closed link is what fails.
  EXPECT_EQ(KRO_SetCtrInfo(setting::kConnectOption, "1", 1), KRO_E_COMMUNICATION);
}

TEST_F(Settings, ControllerItemSendsBothNumbersSigned) {
  fake.reply("GetVeskInfo", "GetVeskInfo|00000000|v1.2|extra|");
  char value[16] = {};
  uint32_t length = 0;
  // Only the second reply field is copied, so "extra" never reaches the caller.
  EXPECT_EQ(KRO_GetCtrInfo(-5, -1, value, &length), KRO_OK);
  EXPECT_EQ(lastCommand(), "GetVeskInfo|-5|-1|");
  EXPECT_EQ(std::string(value, length), "v1.2");
}

TEST_F(Settings, ControllerItemReplyForms) {
  // The separator after the code decides whether there is a value. "GetVeskInfo|0" has one field
  // and fails, while "GetVeskInfo|0|" has an empty second field and succeeds with length 0.
  const struct {
    std::string reply;
    uint32_t result;
    std::string value;
  } cases[] = {
      {"GetVeskInfo|0", KRO_E_COMMUNICATION, ""},          // one field: no value
      {"GetVeskInfo|0|8000|", KRO_OK, "8000"},
      {"GetVeskInfo|00000000|", KRO_OK, ""},               // an empty value
      {"GetVeskInfo|90000003|8000|", 0x90000003u, ""},      // the controller's code, value untouched
      {"GetVeskInfo|0|", KRO_OK, ""},
  };
  for (const auto& c : cases) {
    fake.reply("GetVeskInfo", c.reply);
    char value[16];
    std::memset(value, '#', sizeof value);
    // Starts nonzero, so the rows with an empty value show that the length is set to 0 on failure
    // as well as on success.
    uint32_t length = 77;
    EXPECT_EQ(KRO_GetCtrInfo(20, 0, value, &length), c.result) << c.reply;
    EXPECT_EQ(std::string(value, length), c.value) << c.reply;
    if (c.result != KRO_OK) {
      EXPECT_EQ(value[0], '#') << "output untouched on failure";
    }
  }
}

TEST_F(Settings, NullOutputsAreInvalidArguments) {
  uint32_t length;
  char value[4];
  EXPECT_EQ(KRO_GetCtrInfo(20, 0, nullptr, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetCtrInfo(20, 0, value, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetMotionInfo(1, 1, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_SetMotionInfo(1, 1, nullptr, 3), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_SetMotionInfo(1, 1, "abc", -1), KRO_E_INVALID_ARGUMENT);
  // The four commands on record are those that connecting sent in SetUp.
  EXPECT_EQ(fake.commands().size(), 4u) << "nothing was sent";
}

TEST_F(Settings, WritingAnItemSendsItUnsignedWithoutTrailingSeparator) {
  // The length is an upper bound and a terminator ends the value sooner: "1abc" with 1 sends "1",
  // "on" with 10 sends "on". A null value is sent as empty whatever its length, and item -1 goes
  // out as 4294967295, its unsigned 32-bit form.
  const struct {
    int32_t item;
    const char* value;
    uint32_t length;
    std::string sent;
  } cases[] = {
      {12, "1abc", 1, "SetVeskInfo|12|1"},
      {-1, "on", 10, "SetVeskInfo|4294967295|on"},
      {40, nullptr, 4, "SetVeskInfo|40|"},
      {41, "", 4, "SetVeskInfo|41|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KRO_SetCtrInfo(c.item, c.value, c.length), KRO_OK);
    EXPECT_EQ(lastCommand(), c.sent);
  }
}

TEST_F(Settings, WriteReplyBodyIsReadWholeAsTheCode) {
  fake.reply("SetVeskInfo", "SetVeskInfo|0");
  EXPECT_EQ(KRO_SetCtrInfo(setting::kConnectOption, "1", 1), KRO_OK);
  fake.reply("SetVeskInfo", "SetVeskInfo|0|");
  // The whole body "0|" is taken as the number. It does not parse because of the separator, and
  // the result is 0xFFFFFFFF instead of the 0 before it.
  EXPECT_EQ(KRO_SetCtrInfo(setting::kConnectOption, "1", 1), 0xFFFFFFFFu) << "a separator after the code is no success";
  fake.reply("SetVeskInfo", "SetVeskInfo|9000ABCD");
  EXPECT_EQ(KRO_SetCtrInfo(setting::kConnectOption, "1", 1), 0x9000ABCDu);
}

TEST_F(Settings, ItemThreeSetsTheStateLocally) {
  // The state column is the state after the row, so the order matters: "3" and "-1" are refused
  // and leave the 2 set by the first row. Leading blanks and a sign are accepted, and text without
  // digits counts as 0, which is a valid state and no error.
  const struct {
    const char* text;
    uint32_t result;
    int32_t state;
  } cases[] = {{"2", KRO_OK, 2}, {"3", KRO_E_INVALID_ARGUMENT, 2}, {"-1", KRO_E_INVALID_ARGUMENT, 2},
               {"1", KRO_OK, 1}, {" +2", KRO_OK, 2}, {"x", KRO_OK, 0}};
  // Taken before the rows, because connecting has already put commands on record.
  const std::size_t sent = fake.commands().size();
  for (const auto& c : cases) {
    EXPECT_EQ(KRO_SetCtrInfo(setting::kConnectionState, c.text, 8), c.result) << c.text;
    EXPECT_EQ(ProcessLink().state(), c.state) << c.text;
  }
  EXPECT_EQ(fake.commands().size(), sent) << "item 3 sends nothing";
}

TEST_F(Settings, ItemThreeReadsTheStateAsOneDigit) {
  EXPECT_EQ(Item(setting::kConnectionState), "1");
  KRO_SetCtrInfo(setting::kConnectionState, "2", 1);
  EXPECT_EQ(Item(setting::kConnectionState), "2");
}

TEST_F(Settings, ItemEightIsEmptiedByItsRead) {
  fake.push("LastError|1234|Overrun|");
  // Waits on the code, which can be read again and again. Polling the text would empty it before
  // the check below.
  ASSERT_TRUE(Eventually([] { return Item(setting::kLastErrorCode) == "1234"; }));
  EXPECT_EQ(Item(setting::kLastErrorText), "Overrun");
  EXPECT_EQ(Item(setting::kLastErrorText), "");
  EXPECT_EQ(Item(setting::kLastErrorCode), "1234") << "the code stays";
}

TEST_F(Settings, ItemThirtyThreeIsPlainDigitsUnderAnyLocale) {
  // Set directly in the status, since no test could push this many bytes. The number exceeds 32
  // bits and has several digit groups, so both a cut and inserted separators would show.
  ProcessLink().withStatus([](StatusState& status) { status.receivedBytes = 1234567890123ull; });
  // Has to stay in scope until the item is read, so that the formatting happens under this locale.
  const CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  EXPECT_EQ(Item(setting::kReceivedBytes), "1234567890123");
}

TEST_F(Settings, MotionDataTravelsAsRawBytes) {
  // The length is given because the block holds a zero byte; without it the text would end after
  // "a|b". The separators inside show that everything after the code's own separator is data and
  // is not split.
  const std::string block("a|b\0c|", 6);
  fake.reply("GetMotionVars", "GetMotionVars|00000000|" + block);
  char data[16];
  std::memset(data, '#', sizeof data);
  // Both numbers are sent as signed 32-bit values, so 0x80000000 becomes -2147483648.
  EXPECT_EQ(KRO_GetMotionInfo(0x80000000u, -2, data), KRO_OK);
  EXPECT_EQ(lastCommand(), "GetMotionVars|-2147483648|-2|");
  EXPECT_EQ(std::string(data, 6), block);
  EXPECT_EQ(data[6], '#') << "no terminator";

  // Marks where the next command starts in the raw bytes, so that the comparison covers this one
  // command with its framing and the zero byte inside it.
  const std::size_t before = fake.commandBytes().size();
  EXPECT_EQ(KRO_SetMotionInfo(3, 0xFFFFFFFFu, block.data(), 6), KRO_OK);
  const std::string sent = "SetMotionVars|3|-1|" + block;
  EXPECT_EQ(fake.commandBytes().substr(before), FramedPayload(sent));
}

TEST_F(Settings, MotionDataFailuresLeaveTheBufferAlone) {
  // Unlike an item read, a zero code without a data field counts as success here and copies
  // nothing. A reply under another name is a communication error even if its code is zero.
  const struct {
    std::string reply;
    uint32_t result;
  } cases[] = {
      {"GetMotionVars|90000003|abc", 0x90000003u},
      {"GetMotionVars|00000000", KRO_OK},  // a zero code without data: nothing copied
      {"GetMotionVars|00000000|", KRO_OK},
      {"Other|00000000|abc", KRO_E_COMMUNICATION},
  };
  for (const auto& c : cases) {
    fake.reply("GetMotionVars", c.reply);
    char data[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(KRO_GetMotionInfo(1, 2, data), c.result) << c.reply;
    EXPECT_EQ(data[0], '#') << c.reply;
  }
}

TEST_F(Settings, StateTwoPassesTheirChecks) {
  // The change is local and sends nothing. No replies are scripted afterwards, since only the
  // result codes matter here.
  KRO_SetCtrInfo(setting::kConnectionState, "2", 1);
  char data[8];
  uint32_t length;
  EXPECT_EQ(KRO_GetCtrInfo(20, 0, data, &length), KRO_OK);
  EXPECT_EQ(KRO_GetMotionInfo(1, 2, data), KRO_OK);
  EXPECT_EQ(KRO_SetMotionInfo(1, 2, "xy", 2), KRO_OK);
}

}  // namespace
}  // namespace kro::testing
