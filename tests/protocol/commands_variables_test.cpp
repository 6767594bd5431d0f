// Variables by descriptor, axis positions and free commands against the fake controller.
// None of them tests the connection state, so their pointer checks come first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "command_test.h"

namespace kro::testing {
namespace {

constexpr std::size_t kDescriptor = 156;
constexpr std::size_t kStatusAt = 148;
constexpr uint32_t kUntouched = CallerText::kUntouched;
constexpr double kSentinel = -777.25;

// Descriptors whose bytes include "|" and NUL, so that any escaping or cutting shows.
std::vector<unsigned char> Descriptors(std::size_t count) {
  std::vector<unsigned char> bytes(count * kDescriptor);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i % 3 == 0 ? '|' : i % 3 == 1 ? 0 : i);
  return bytes;
}

uint32_t StatusOf(const std::vector<unsigned char>& bytes, std::size_t i) {
  const unsigned char* at = bytes.data() + i * kDescriptor + kStatusAt;
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

using VariableCommands = LinkTest;

TEST_F(VariableCommands, DescriptorsGoOutRawAndGetTheirStatusAt148LittleEndian) {
  Connect(fake);
  const std::vector<unsigned char> original = Descriptors(2);
  const struct {
    const char* body;
    uint32_t code;
    uint32_t first, second;  // status codes written; ignored when the call fails
    const char* data;
  } cases[] = {
      {"whatever|0;1A|", KRO_OK, 0, 0x1A, ""},
      {"|DEADBEEF;1|abc", KRO_OK, 0xDEADBEEF, 1, "abc"},
      {"90000003|5;6|x|y", KRO_OK, 5, 6, "x"},  // the first field is no code; the data ends at "|"
      {"0|1A|", KRO_E_STATUS_COUNT, 0, 0, nullptr},
      {"0|1;2;3|", KRO_E_STATUS_COUNT, 0, 0, nullptr},
      {"0|0;1A", KRO_E_COMMUNICATION, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    fake.reply("GetVariables", std::string("GetVariables|") + c.body);
    std::vector<unsigned char> descriptors = original;
    CallerText data;
    EXPECT_EQ(KRO_GetVariables(descriptors.data(), 2, data.bytes, &data.length), c.code) << c.body;
    EXPECT_EQ(fake.commandsAfterConnect().back(),
              "GetVariables|2|" + std::string(original.begin(), original.end()))
        << c.body;
    data.ExpectHolds(c.data, c.body);
    if (c.code != KRO_OK) {
      EXPECT_EQ(descriptors, original) << c.body;
      continue;
    }
    EXPECT_EQ(StatusOf(descriptors, 0), c.first) << c.body;
    EXPECT_EQ(StatusOf(descriptors, 1), c.second) << c.body;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
      if (i % kDescriptor >= kStatusAt && i % kDescriptor < kStatusAt + 4) continue;
      ASSERT_EQ(descriptors[i], original[i]) << "byte " << i << " changed: " << c.body;
    }
  }
}

TEST_F(VariableCommands, AxisPositionsComeInPairs) {
  Connect(fake);
  const uint32_t axes[] = {0, 3};
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* body;
    uint32_t code;
    double first[2], second[2];  // kSentinel where nothing may be stored
  } cases[] = {
      {"00000000|1.5|-2|10|1e3|", KRO_OK, {1.5, 10.0}, {-2.0, 1000.0}},
      {"00000000|-inf|+.5|5.|2E-1|extra|", KRO_OK, {-inf, 5.0}, {0.5, 0.2}},
      // The first value that is no number ends the call; what came before it stays.
      {"00000000|1.5|-2|10|1.5e|", KRO_E_MALFORMED_NUMBER, {1.5, 10.0}, {-2.0, kSentinel}},
      {"00000000| 1|2|3|4|", KRO_E_MALFORMED_NUMBER, {kSentinel, kSentinel}, {kSentinel, kSentinel}},
      {"00000000|1||3|4|", KRO_E_MALFORMED_NUMBER, {1.0, kSentinel}, {kSentinel, kSentinel}},
      {"00000000|1,5|2|3|4|", KRO_E_MALFORMED_NUMBER, {kSentinel, kSentinel}, {kSentinel, kSentinel}},
      {"00000004|1|2|3|4|", 4, {kSentinel, kSentinel}, {kSentinel, kSentinel}},
      {"00000000|1.5|-2|10", KRO_E_COMMUNICATION, {kSentinel, kSentinel}, {kSentinel, kSentinel}},
      {"00000004", KRO_E_COMMUNICATION, {kSentinel, kSentinel}, {kSentinel, kSentinel}},
  };
  for (const auto& c : cases) {
    fake.reply("GetAxesPosInfo", std::string("GetAxesPosInfo|") + c.body);
    double first[2] = {kSentinel, kSentinel}, second[2] = {kSentinel, kSentinel};
    EXPECT_EQ(KRO_GetAxesPosInfo(axes, first, second, 2), c.code) << c.body;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(first[i], c.first[i]) << c.body << " axis " << i;
      EXPECT_EQ(second[i], c.second[i]) << c.body << " axis " << i;
    }
  }
  EXPECT_EQ(fake.commandsAfterConnect().back(), "GetAxesPosInfo|2|0|3|");

  const uint32_t big[] = {4294967295u};
  double one = kSentinel, two = kSentinel;
  fake.reply("GetAxesPosInfo", "GetAxesPosInfo|00000000|nan|-0|");
  EXPECT_EQ(KRO_GetAxesPosInfo(big, &one, &two, 1), KRO_OK);
  EXPECT_TRUE(std::isnan(one));
  EXPECT_TRUE(two == 0.0 && std::signbit(two));
  EXPECT_EQ(fake.commandsAfterConnect().back(), "GetAxesPosInfo|1|4294967295|");
}

TEST_F(VariableCommands, AFreeCommandGoesOutAsItIsAndItsAnswerComesBack) {
  Connect(fake);
  const struct {
    const char* body;
    uint32_t code;
    const char* answer;  // null: nothing written
  } cases[] = {
      {"00000000|hello|more", KRO_OK, "hello"},
      {"00000000|", KRO_OK, ""},
      {"00000009|hello", 9, nullptr},
      {"00000000", KRO_E_COMMUNICATION, nullptr},
  };
  for (const auto& c : cases) {
    fake.reply("Command", std::string("Command|") + c.body);
    CallerText reply;
    EXPECT_EQ(KRO_Command("Move X 10|Y", reply.bytes, &reply.length), c.code) << c.body;
    reply.ExpectHolds(c.answer, c.body);
    EXPECT_EQ(fake.commandsAfterConnect().back(), "Command|Move X 10|Y");
  }
}

TEST_F(VariableCommands, NoStateIsTestedAndPointersAreCheckedFirst) {
  std::vector<unsigned char> descriptors = Descriptors(1);
  const uint32_t axis = 1;
  double first = kSentinel, second = kSentinel;
  char buffer[8];
  uint32_t length = kUntouched;
  // Never connected: bad pointers are refused before anything, the rest fails at the send.
  EXPECT_EQ(KRO_GetVariables(nullptr, 1, buffer, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetVariables(descriptors.data(), 1, nullptr, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetVariables(descriptors.data(), 1, buffer, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetVariables(descriptors.data(), 0x80000000u, buffer, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetAxesPosInfo(nullptr, &first, &second, 1), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetAxesPosInfo(&axis, nullptr, &second, 1), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetAxesPosInfo(&axis, &first, nullptr, 1), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_Command(nullptr, buffer, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_Command("x", nullptr, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_Command("x", buffer, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetVariables(descriptors.data(), 1, buffer, &length), KRO_E_COMMUNICATION);
  EXPECT_EQ(KRO_GetAxesPosInfo(&axis, &first, &second, 1), KRO_E_COMMUNICATION);
  EXPECT_EQ(KRO_Command("x", buffer, &length), KRO_E_COMMUNICATION);

  // Locked and in state 2 they all work; an empty run needs no arrays.
  FakeController locked(LockedController());
  locked.reply("GetVariables", "GetVariables|0||");
  locked.reply("GetAxesPosInfo", "GetAxesPosInfo|00000000|");
  locked.reply("Command", "Command|00000000|ok");
  Connect(locked);
  SetState(2);
  EXPECT_EQ(KRO_GetVariables(nullptr, 0, buffer, &length), KRO_E_STATUS_COUNT);  // "" is one empty code
  EXPECT_EQ(KRO_GetAxesPosInfo(nullptr, nullptr, nullptr, 0), KRO_OK);
  EXPECT_EQ(KRO_Command("x", buffer, &length), KRO_OK);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(SentSoFar(locked), (std::vector<std::string>{"GetVariables|0|", "GetAxesPosInfo|0|", "Command|x"}));
  EXPECT_EQ(first, kSentinel);
}

}  // namespace
}  // namespace kro::testing
