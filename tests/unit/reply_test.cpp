// The readers of what the controller sends on the command channel: payloads into records,
// bodies into fields, the table of replies not yet waited for, and the readers of the bodies
// that carry data. All of them are pure, so each is driven from a table of bodies as they come
// off the wire.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "api/kro.h"
#include "wire/descriptor.h"
#include "wire/reply.h"
#include "wire/reply_readers.h"
#include "wire/reply_table.h"

namespace kro {
namespace {

using namespace std::string_literals;

// Printable form of a text that may hold NULs, for failure messages.
std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) shown += c == '\0' ? "\\0"s : std::string(1, c);
  return '"' + shown + '"';
}

std::vector<std::string> FieldsOf(const FieldReply& reply) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < reply.size(); ++i) fields.emplace_back(reply[i]);
  return fields;
}

// ---- ParseReply --------------------------------------------------------------------------

TEST(ReplyParse, NameIsUpToTheFirstSeparatorAndBodyIsEverythingAfterIt) {
  const struct {
    std::string payload, name, body;
  } cases[] = {
      {"Reset", "Reset", ""},                                  // name only
      {"Compile|", "Compile", ""},                             // empty body
      {"GetVariables|0|a;b|", "GetVariables", "0|a;b|"},       // later separators stay in the body
      {"A||", "A", "|"},
      {"Lo\0ad|\0|x\0"s, "Lo\0ad"s, "\0|x\0"s},                // NULs are bytes like any other
      {"\xff\x80|\xfe"s, "\xff\x80"s, "\xfe"s},
  };
  for (const auto& c : cases) {
    const auto record = ParseReply(c.payload);
    ASSERT_TRUE(record.has_value()) << Shown(c.payload);
    EXPECT_EQ(record->name, c.name) << Shown(c.payload);
    EXPECT_EQ(record->body, c.body) << Shown(c.payload);
  }
}

TEST(ReplyParse, PayloadWithoutANameMakesNoRecord) {
  for (const std::string& payload : {""s, "|"s, "||"s, "|Reset"s, "|\0"s}) {
    EXPECT_FALSE(ParseReply(payload).has_value()) << Shown(payload);
  }
}

// ---- FieldReply --------------------------------------------------------------------------

TEST(ReplyFields, SplitAtEverySeparatorKeepingEmptyFields) {
  const struct {
    std::string body;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {""}},
      {"|", {"", ""}},
      {"0", {"0"}},
      {"0|a||b|", {"0", "a", "", "b", ""}},
      {"||x", {"", "", "x"}},
      {"0|a\0b|\0"s, {"0", "a\0b"s, "\0"s}},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldsOf(FieldReply(c.body)), c.fields) << Shown(c.body);
  EXPECT_EQ(FieldsOf(FieldReply()), std::vector<std::string>{""});
}

TEST(ReplyFields, CodeIsTheFirstFieldWhileCodeOfReadsTheWholeBody) {
  // A field reply reads only its first field; the same body read whole as a code has its
  // separator count as a stray character, which never reads as success.
  const struct {
    std::string body;
    std::uint32_t fieldCode, wholeCode;
  } cases[] = {
      {"00000000|x", 0, 0xFFFFFFFFu},
      {"0|", 0, 0xFFFFFFFFu},
      {"00000000", 0, 0},
      {"9000006a|1|2", KRO_E_COMMUNICATION, 0xFFFFFFF2u},  // the last digit is OR-ed into the low bits
      {"|x", 0, 0xFFFFFFFFu},     // an empty first field reads as 0
      {"0 |x", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"0000001\0junk|"s, 0x1, 0x1},  // a code ends at its NUL
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldReply(c.body).code(), c.fieldCode) << Shown(c.body);
    EXPECT_EQ(CodeOf(c.body), c.wholeCode) << Shown(c.body);
  }
}

TEST(ReplyFields, MovedReplyReadsItsOwnFields) {
  // The fields are views into the reply's own text. A short text lives inside the string
  // object itself, so after a move views copied along would point into the object moved
  // from; that object is then reused with other bytes to make such views read wrong.
  const struct {
    std::string body;
    std::vector<std::string> fields;
  } cases[] = {
      {"0|ab|c", {"0", "ab", "c"}},
      {"00000000|" + std::string(300, 'x') + "||" + std::string(100, 'y') + "|end",
       {"00000000", std::string(300, 'x'), "", std::string(100, 'y'), "end"}},
  };
  ASSERT_LT(cases[0].body.size(), std::string().capacity());
  ASSERT_GT(cases[1].body.size(), std::string().capacity());
  for (const auto& [body, expected] : cases) {
    FieldReply source(body);
    FieldReply constructed(std::move(source));
    source = FieldReply(std::string(body.size(), 'Z'));
    EXPECT_EQ(FieldsOf(constructed), expected) << "move-constructed from " << body.size() << " bytes";
    EXPECT_EQ(constructed.code(), 0u);

    FieldReply assigned("1|2|3|4|5|6|7|8|9");
    assigned = std::move(constructed);
    constructed = FieldReply(std::string(body.size(), 'Q'));
    EXPECT_EQ(FieldsOf(assigned), expected) << "move-assigned from " << body.size() << " bytes";
    EXPECT_EQ(assigned.code(), 0u);
  }
}

TEST(ReplyFields, AReplyReadPartlyThenMovedReadsTheSameFields) {
  // The place of the last field read stays behind with the text moved from; the reply moved
  // to finds its fields in its own text.
  for (const std::string& body : {"0|ab|c|d"s, "00000000|" + std::string(40, 'x') + "|y|z"}) {
    FieldReply source(body);
    const std::vector<std::string> expected = FieldsOf(source);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(source[2], expected[2]);
    FieldReply moved(std::move(source));
    source = FieldReply(std::string(body.size(), 'Z'));
    EXPECT_EQ(moved[3], expected[3]);
    EXPECT_EQ(moved[1], expected[1]);
    EXPECT_EQ(FieldsOf(moved), expected);
    EXPECT_EQ(moved[4], "") << "beyond the last field";
  }
}

TEST(ReplyFields, AMovedFromOrSelfMovedReplyStillHasOneField) {
  FieldReply a("0|x");
  FieldReply b(std::move(a));
  EXPECT_EQ(a.size(), 1u);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(a[0], "");
  FieldReply& same = b;
  b = std::move(same);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1], "x");
}

// ---- ReplyTable --------------------------------------------------------------------------

ReplyRecord Record(std::string name, std::string body) { return ReplyRecord{std::move(name), std::move(body)}; }

TEST(ReplyTable, TakesTheOldestRecordOfANameFirst) {
  ReplyTable table;
  table.file(Record("Compile", "1"));
  table.file(Record("Reset", "r"));
  table.file(Record("Compile", "2"));
  table.file(Record("Compile", "3"));

  const auto first = table.take("Compile");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "Compile");
  EXPECT_EQ(first->body, "1");
  EXPECT_EQ(table.take("Compile")->body, "2");
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.take("Reset")->body, "r");
  EXPECT_EQ(table.take("Compile")->body, "3");
  EXPECT_FALSE(table.take("Compile").has_value());
  EXPECT_EQ(table.size(), 0u);
}

TEST(ReplyTable, NamesMatchExactly) {
  ReplyTable table;
  table.file(Record("Reset", "a"));
  table.file(Record("Re\0set"s, "b"));
  for (const std::string& other : {"reset"s, "RESET"s, "Rese"s, "Reset "s, "Reset|"s, "Re"s, ""s}) {
    EXPECT_FALSE(table.take(other).has_value()) << Shown(other);
  }
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.take("Re\0set"s)->body, "b");
  EXPECT_EQ(table.take("Reset")->body, "a");
}

TEST(ReplyTable, TakingAMissingNameChangesNothing) {
  ReplyTable table;
  EXPECT_FALSE(table.take("Compile").has_value());
  table.file(Record("Reset", "x"));
  EXPECT_FALSE(table.take("Compile").has_value());
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.take("Reset")->body, "x");
}

TEST(ReplyTable, KeepsAtMostCapacityRecordsDroppingTheOldest) {
  ReplyTable table;
  table.file(Record("Old", "o"));
  for (std::size_t i = 1; i < ReplyTable::kCapacity; ++i) table.file(Record("R", std::to_string(i)));
  ASSERT_EQ(table.size(), ReplyTable::kCapacity);  // full, nothing dropped yet

  table.file(Record("R", std::to_string(ReplyTable::kCapacity)));
  table.file(Record("R", std::to_string(ReplyTable::kCapacity + 1)));
  EXPECT_EQ(table.size(), ReplyTable::kCapacity);
  EXPECT_FALSE(table.take("Old").has_value());  // the oldest went first
  EXPECT_EQ(table.take("R")->body, "2");        // then the oldest "R"
  for (std::size_t i = 3; i <= ReplyTable::kCapacity + 1; ++i) ASSERT_EQ(table.take("R")->body, std::to_string(i));
  EXPECT_EQ(table.size(), 0u);
}

// ---- ReadMotionData ----------------------------------------------------------------------

TEST(ReplyMotionData, CodeIsTheFirstEightCharactersAndDataFollowsOneSeparator) {
  const struct {
    std::string body;
    std::uint32_t code;
    std::string data;
  } cases[] = {
      {"00000000", 0, ""},                 // code only
      {"00000000|", 0, ""},                // code and separator: an empty block
      {"00000000|a|b||", 0, "a|b||"},      // data may hold separators
      {"9000006A|x", KRO_E_COMMUNICATION, "x"},
      {"0000000D|\0|\0"s, 13, "\0|\0"s},
      {"1F", 0x1F, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    const MotionData motion = ReadMotionData(c.body);
    EXPECT_EQ(motion.code, c.code) << Shown(c.body);
    EXPECT_EQ(motion.data, c.data) << Shown(c.body);
    if (!c.data.empty()) {
      EXPECT_EQ(motion.data.data(), c.body.data() + 9) << "a view into the body";
    }
  }
}

// ---- ReadAxesPositions -------------------------------------------------------------------

TEST(ReplyAxesPositions, ReadsPairsOrFailsAsTheContractSays) {
  constexpr double kUnset = -7.25;  // what the caller's arrays held before
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string body;
    std::uint32_t count;
    std::uint32_t result;
    std::array<double, 3> first, second;
  } cases[] = {
      {"0|1.5|-2|3e2|inf", 2, KRO_OK, {1.5, 300, kUnset}, {-2, kInf, kUnset}},
      {"0", 0, KRO_OK, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0|1|2|3|4|5", 2, KRO_OK, {1, 3, kUnset}, {2, 4, kUnset}},  // extra fields are not read
      // Too few fields, whatever the code says.
      {"0|1|2|3", 2, KRO_E_COMMUNICATION, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0", 1, KRO_E_COMMUNICATION, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"9000000D", 1, KRO_E_COMMUNICATION, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      // The controller's refusal, with its empty fields, is returned as it is.
      {"9000000D||", 1, 0x9000000Du, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"00000123|1|2", 1, 0x123u, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      // Values are stored until the first one that is not a number.
      {"0|1.5|x", 1, KRO_E_MALFORMED_NUMBER, {1.5, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0|1.5|2|bad|4", 2, KRO_E_MALFORMED_NUMBER, {1.5, kUnset, kUnset}, {2, kUnset, kUnset}},
      {"0|1,5|2", 1, KRO_E_MALFORMED_NUMBER, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0| 1|2", 1, KRO_E_MALFORMED_NUMBER, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0||2", 1, KRO_E_MALFORMED_NUMBER, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0|1e999|2", 1, KRO_E_MALFORMED_NUMBER, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
      {"0|0x10|2", 1, KRO_E_MALFORMED_NUMBER, {kUnset, kUnset, kUnset}, {kUnset, kUnset, kUnset}},
  };
  for (const auto& c : cases) {
    std::array<double, 3> first, second;
    first.fill(kUnset);
    second.fill(kUnset);
    EXPECT_EQ(ReadAxesPositions(FieldReply(c.body), c.count, first.data(), second.data()), c.result)
        << c.body << " for " << c.count;
    EXPECT_EQ(first, c.first) << c.body << " for " << c.count;
    EXPECT_EQ(second, c.second) << c.body << " for " << c.count;
  }
}

// ---- ReadVariableStatuses ----------------------------------------------------------------

TEST(ReplyVariableStatuses, StoresEachCodeLittleEndianInItsRecordOnly) {
  using Word = std::array<unsigned char, 4>;
  const struct {
    std::string statuses;
    std::vector<Word> words;  // the status word of each record afterwards
  } cases[] = {
      {"0000000D;9000006a;", {{0x0D, 0, 0, 0}, {0x6A, 0, 0, 0x90}, {0, 0, 0, 0}}},
      {"12345678", {{0x78, 0x56, 0x34, 0x12}}},
      {"", {{0, 0, 0, 0}}},                                   // one empty code
      {"1;zz", {{1, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}}},     // read the controller's way
  };
  constexpr unsigned char kFill = 0xA5;
  for (const auto& c : cases) {
    const auto count = static_cast<std::uint32_t>(c.words.size());
    // One record more than given, to see that nothing is written past the last one.
    std::vector<unsigned char> records((count + 1) * kDescriptorSize, kFill);
    std::vector<unsigned char> expected = records;
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < 4; ++k) expected[i * kDescriptorSize + kDescriptorStatusOffset + k] = c.words[i][k];
    }
    EXPECT_EQ(ReadVariableStatuses(c.statuses, count, records.data()), KRO_OK) << c.statuses;
    EXPECT_EQ(records, expected) << c.statuses;
  }
}

TEST(ReplyVariableStatuses, AnotherNumberOfCodesChangesNoRecord) {
  const struct {
    std::string statuses;
    std::uint32_t count;
  } cases[] = {
      {"0;1", 3}, {"0;1;2;3", 3}, {"0;1;2;", 3}, {"", 0}, {";", 1}, {"0", 2},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> records((c.count + 1) * kDescriptorSize, 0x5A);
    const std::vector<unsigned char> before = records;
    EXPECT_EQ(ReadVariableStatuses(c.statuses, c.count, records.data()), KRO_E_STATUS_COUNT)
        << c.statuses << " for " << c.count;
    EXPECT_EQ(records, before) << c.statuses << " for " << c.count;
  }
}

// ---- ReadFilesTotal ----------------------------------------------------------------------

TEST(ReplyFilesTotal, ReadsTheDecimalTotalWithoutCommas) {
  constexpr std::uint64_t kBefore = 77;
  const struct {
    std::string body;
    std::uint32_t result;
    std::uint64_t total;
  } cases[] = {
      {"0|123", KRO_OK, 123},
      {"0|1,048,576", KRO_OK, 1048576},
      {"0|5,000,000,000", KRO_OK, 5000000000u},
      {"0|,1,,0,|x", KRO_OK, 10},  // commas anywhere; a later field is not read
      {"0|18446744073709551615", KRO_OK, std::numeric_limits<std::uint64_t>::max()},
      {"0|0", KRO_OK, 0},
      // No total announced: the total stays.
      {"0|", KRO_OK, kBefore},
      {"0", KRO_OK, kBefore},
      // A total that is not a decimal number.
      {"0|12a", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0|-5", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0|+5", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0| 5", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0|1.5", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0|,", KRO_E_MALFORMED_NUMBER, kBefore},
      {"0|18446744073709551616", KRO_E_MALFORMED_NUMBER, kBefore},
      // The controller's code, with any total left unread.
      {"900000CB|123", 0x900000CBu, kBefore},
      {"900000CB|junk", 0x900000CBu, kBefore},
  };
  for (const auto& c : cases) {
    std::uint64_t total = kBefore;
    EXPECT_EQ(ReadFilesTotal(FieldReply(c.body), total), c.result) << c.body;
    EXPECT_EQ(total, c.total) << c.body;
  }
}

// ---- IsDigestAnswer, ReadSizeAnswer ------------------------------------------------------

TEST(ReplyFileAnswers, DigestAnswerIsAtMostFortyBytes) {
  for (const std::size_t n : {0, 1, 32, 39, 40}) EXPECT_TRUE(IsDigestAnswer(std::string(n, 'a'))) << n;
  for (const std::size_t n : {41, 64, 1000}) EXPECT_FALSE(IsDigestAnswer(std::string(n, 'a'))) << n;
}

TEST(ReplyFileAnswers, SizeAnswerIsASignedDecimalOfAtMostFifteenBytes) {
  const struct {
    std::string text;
    bool accepted;
    std::uint32_t size;
  } cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"+5", true, 5},
      {"-1", true, 0xFFFFFFFFu},  // negated modulo 2^32
      {"-0", true, 0},
      {"-4294967295", true, 1},
      {"4294967295", true, 0xFFFFFFFFu},
      {"000000000000042", true, 42},  // 15 bytes
      {"+00000000000042", true, 42},  // 15 bytes, the sign counted
      {"0000000000000042", false, 0},  // 16 bytes
      {"4294967296", false, 0},       // beyond 32 bits is not cut
      {"-4294967296", false, 0},
      {"99999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"--1", false, 0},
      {"+-1", false, 0},
      {"1,024", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
      {"5\0"s, false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t size = 0xDEADu;
    EXPECT_EQ(ReadSizeAnswer(c.text, size), c.accepted) << Shown(c.text);
    if (c.accepted) {
      EXPECT_EQ(size, c.size) << Shown(c.text);
    }
  }
}

// ---- ReadInlineFile ----------------------------------------------------------------------

TEST(ReplyInlineFile, ContentAndDigestFollowAZeroCode) {
  const struct {
    std::string body;
    std::uint32_t result;
    std::string content, digest;
  } cases[] = {
      {"0|hello|5D41402ABC4B2A76B9719D911017C592", KRO_OK, "hello", "5D41402ABC4B2A76B9719D911017C592"},
      {"00000000||d41d8cd98f00b204e9800998ecf8427e", KRO_OK, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"0|a\0b\xff|d"s, KRO_OK, "a\0b\xff"s, "d"},
      {"0|c|", KRO_OK, "c", ""},
      // Too few fields after a zero code.
      {"0|content", KRO_E_COMMUNICATION, "", ""},
      {"0", KRO_E_COMMUNICATION, "", ""},
      // A non-zero code is the answer, however many fields follow it.
      {"900000CB", 0x900000CBu, "", ""},
      {"900000CB|x|y", 0x900000CBu, "", ""},
      {"0 |x|y", 0xFFFFFFFFu, "", ""},
  };
  for (const auto& c : cases) {
    const FieldReply reply(c.body);
    std::string_view content, digest;
    EXPECT_EQ(ReadInlineFile(reply, content, digest), c.result) << Shown(c.body);
    if (c.result != KRO_OK) continue;
    EXPECT_EQ(content, c.content) << Shown(c.body);
    EXPECT_EQ(digest, c.digest) << Shown(c.body);
    EXPECT_EQ(content.data(), reply[1].data()) << "a view into the reply";
  }
}

}  // namespace
}  // namespace kro
