// Global variables against the fake controller: the texts of reads and writes, the value
// conversions by type, and an array left untouched on every failed read.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "command_test.h"

namespace kro::testing {
namespace {

constexpr double kSentinel = -777.25;

using GlobalVariables = LinkTest;

TEST_F(GlobalVariables, AReadSendsSignedFieldsAndFillsDoubles) {
  Connect(fake);
  fake.reply("GetGlobalVars", "GetGlobalVars|00000000|1.5,-2,3e2|");
  double values[3] = {kSentinel, kSentinel, kSentinel};
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, -1, 3, values), KRO_OK);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], -2.0);
  EXPECT_EQ(values[2], 300.0);
  EXPECT_EQ(fake.commandsAfterConnect().back(), "GetGlobalVars|0|-1|3|");

  // Type and count go out signed too.
  fake.reply("GetGlobalVars", "GetGlobalVars|00000000|1|");
  EXPECT_EQ(KRO_CtrlGetGlobalVars(4294967295u, 7, 4294967295u, nullptr), KRO_E_VALUE_COUNT);
  EXPECT_EQ(fake.commandsAfterConnect().back(), "GetGlobalVars|-1|7|-1|");
}

TEST_F(GlobalVariables, ByteTypesKeepTheLowEightBitsOfAnAtoiReading) {
  Connect(fake);
  const struct {
    uint32_t type;
    const char* values;
    unsigned char first, second;
  } cases[] = {
      {2, "300,-1", 0x2C, 0xFF},
      {3, " 12abc,+7", 12, 7},
      {2, ",x", 0, 0},
  };
  for (const auto& c : cases) {
    fake.reply("GetGlobalVars", std::string("GetGlobalVars|00000000|") + c.values + "|");
    unsigned char bytes[3] = {0xAA, 0xAA, 0xAA};
    EXPECT_EQ(KRO_CtrlGetGlobalVars(c.type, 0, 2, bytes), KRO_OK) << c.values;
    EXPECT_EQ(bytes[0], c.first) << c.values;
    EXPECT_EQ(bytes[1], c.second) << c.values;
    EXPECT_EQ(bytes[2], 0xAA) << "written past the run: " << c.values;
  }
}

TEST_F(GlobalVariables, AReadThatFailsOrHasNoTypeLeavesTheArray) {
  Connect(fake);
  const struct {
    uint32_t type;
    uint32_t count;
    const char* body;
    uint32_t code;
  } cases[] = {
      {0, 3, "00000000|1,2|", KRO_E_VALUE_COUNT},
      {0, 0, "00000000||", KRO_E_VALUE_COUNT},  // an empty field is one empty value
      {0, 2, "90000003|1,2|", KRO_E_NOT_CONNECTED},
      {0, 2, "00000000", KRO_E_COMMUNICATION},
      {2, 2, "00000000|1|", KRO_E_VALUE_COUNT},
      {7, 2, "00000000|1,2|", KRO_OK},  // a type without elements converts nothing
  };
  for (const auto& c : cases) {
    fake.reply("GetGlobalVars", std::string("GetGlobalVars|") + c.body);
    double values[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(KRO_CtrlGetGlobalVars(c.type, 0, c.count, values), c.code) << c.body;
    for (double v : values) EXPECT_EQ(v, kSentinel) << c.body;
  }
}

TEST_F(GlobalVariables, AWriteSendsOneFieldPerValue) {
  Connect(fake);
  const double inf = std::numeric_limits<double>::infinity();
  const double doubles[] = {0.1, 2.0, -0.0, -inf, -std::numeric_limits<double>::quiet_NaN(), 1e-310, 1e22};
  const unsigned char bytes[] = {0xFF, 0x7F, 0x80, 0x00};
  const struct {
    uint32_t type, start, count;
    const void* values;
    const char* text;
  } cases[] = {
      {0, 5, 2, doubles, "SetGlobalVars|0|5|2|0.10000000000000001|2|"},
      {5, 4294967295u, 7, doubles,
       "SetGlobalVars|5|4294967295|7|0.10000000000000001|2|-0|-inf|-nan|9.9999999999999694e-311|1e+22|"},
      {3, 0, 1, bytes, "SetGlobalVars|3|0|1|-1|"},
      {2, 1, 4, bytes, "SetGlobalVars|2|1|4|-1|127|-128|0|"},
      {9, 1, 2, nullptr, "SetGlobalVars|9|1|2|"},  // no values for a type without elements
      {4294967295u, 0, 1, doubles, "SetGlobalVars|-1|0|1|"},
      {1, 0, 0, nullptr, "SetGlobalVars|1|0|0|"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(KRO_CtrlSetGlobalVars(c.type, c.start, c.count, c.values), KRO_OK) << c.text;
    expected.push_back(c.text);
  }
  EXPECT_EQ(SentSoFar(fake), expected);
}

TEST_F(GlobalVariables, TheWriteReplyIsReadWholeAsTheCode) {
  Connect(fake);
  const double value = 1.0;
  const struct {
    const char* payload;
    uint32_t code;
  } cases[] = {{"SetGlobalVars|00000000", KRO_OK}, {"SetGlobalVars|00000000|", 0xFFFFFFFFu}, {"SetGlobalVars|7", 7}};
  for (const auto& c : cases) {
    fake.reply("SetGlobalVars", c.payload);
    EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, &value), c.code) << c.payload;
  }
}

TEST_F(GlobalVariables, ReadingRefusesState0OnlyWritingNeedsState1AndNoLock) {
  FakeController locked(LockedController());
  locked.reply("GetGlobalVars", "GetGlobalVars|00000000|1|");
  Connect(locked);
  double value = kSentinel;
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, &value), KRO_OK);  // the lock does not matter to a read
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, &value), KRO_E_LOCKED);
  SetState(2);
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, &value), KRO_OK);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, &value), KRO_E_LOCKED);
  SetState(0);
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, &value), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_CtrlGetGlobalVars(0, 0, 1, nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, nullptr), KRO_E_LOCKED);
  EXPECT_EQ(SentSoFar(locked), (std::vector<std::string>{"GetGlobalVars|0|0|1|", "GetGlobalVars|0|0|1|"}));
}

TEST_F(GlobalVariables, State2RefusesAWriteAndNullValuesComeAfterTheState) {
  Connect(fake);
  const double value = 1.0;
  SetState(2);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, &value), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, nullptr), KRO_E_NOT_CONNECTED);
  SetState(1);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(2, 0, 1, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_CtrlGetGlobalVars(4, 0, 1, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(GlobalVariables, ValuesStayClassicUnderACommaDecimalLocale) {
  const CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  Connect(fake);
  const double written[] = {0.5, 1234567.0};
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 2, written), KRO_OK);
  EXPECT_EQ(fake.commandsAfterConnect().back(), "SetGlobalVars|0|0|2|0.5|1234567|");
  fake.reply("GetGlobalVars", "GetGlobalVars|00000000|1.25,2,5|");
  double read[3] = {};
  EXPECT_EQ(KRO_CtrlGetGlobalVars(1, 0, 3, read), KRO_OK);
  EXPECT_EQ(read[0], 1.25);
  EXPECT_EQ(read[1], 2.0);  // "2" and "5" are two values, never the German 2,5
  EXPECT_EQ(read[2], 5.0);
}

}  // namespace
}  // namespace kro::testing
