#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "wire/fields.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace kro {
namespace {

TEST(ToHex8, WritesEightUpperCaseDigits) {
  const struct {
    std::uint32_t value;
    const char* text;
  } cases[] = {{13, "0000000D"}, {0, "00000000"}, {0xFFFFFFFFu, "FFFFFFFF"}, {0x1A2B3C4Du, "1A2B3C4D"}};
  for (const auto& c : cases) EXPECT_EQ(ToHex8(c.value), c.text) << c.value;
}

TEST(ParseHex, ReadsTheControllersWay) {
  const struct {
    std::string text;
    std::uint32_t value;
  } cases[] = {
      {"0000000D", 13},
      {"0000000d", 13},
      {"1F", 31},
      {"", 0},
      {"0|", 0xFFFFFFFFu},           // a separator after the code never reads as success
      {"000000G0", 0xFFFFFFF0u},     // a stray character sets every bit from its position up
      {"0000000g", 0xFFFFFFFFu},
      {"100000000", 1},              // the ninth digit wraps round into the lowest position
      {"00000000|", 0xFFFFFFFFu},
      {std::string("1F\0FF", 5), 31},  // the text ends at its first NUL
      {"ffffffff", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHex(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseHex, RoundTripsToHex8) {
  for (std::uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x9000006Au, 0xDEADBEEFu})
    EXPECT_EQ(ParseHex(ToHex8(v)), v);
}

TEST(Fields, KeepEmptyFields) {
  EXPECT_EQ(SplitKeepEmpty("", '|').size(), 1u);
  const auto f = SplitKeepEmpty("a||b|", '|');
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "");
  EXPECT_EQ(f[2], "b");
  EXPECT_EQ(f[3], "");
  EXPECT_EQ(WithoutCommas("8,000"), "8000");
  EXPECT_EQ(WithoutCommas(",1,,048,576,"), "1048576");
}

// SplitFields finds its fields as they are asked for; whatever order they are asked in, they
// are SplitKeepEmpty's, and a field beyond the last is empty rather than a read past the text.
TEST(Fields, FoundAsAskedForInAnyOrder) {
  const struct {
    std::string text;
    char separator;
  } cases[] = {
      {"", '|'}, {"|", '|'}, {"a||b|", '|'}, {"00000000|1.5|-2|10|1e3|", '|'}, {"1,,2,", ','}, {"a|b", ';'},
      {std::string(40, '|'), '|'}, {"||f2|f3||f5|" + std::string(20, '|') + "last", '|'},
  };
  for (const auto& c : cases) {
    const auto expected = SplitKeepEmpty(c.text, c.separator);
    const SplitFields fields(c.text, c.separator);
    ASSERT_EQ(fields.size(), expected.size()) << c.text;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < expected.size(); ++i) order.push_back(i);         // forward
    for (std::size_t i = expected.size(); i-- > 0;) order.push_back(i);          // backward
    for (std::size_t i = 0; i < expected.size(); i += 2) order.push_back(i);     // skipping
    for (std::size_t i = 0; i + 2 < expected.size(); i += 3) {                 // in triples, out of order
      order.insert(order.end(), {i, i + 2, i + 1});
    }
    order.push_back(expected.size() - 1);                                      // the same twice
    order.push_back(expected.size() - 1);
    for (const std::size_t i : order) {
      EXPECT_EQ(fields[i], expected[i]) << c.text << " field " << i;
      EXPECT_EQ(fields[i].data(), expected[i].data()) << c.text << ": a view into the text";
    }
    EXPECT_EQ(fields[expected.size()], "") << c.text;
    EXPECT_EQ(fields[expected.size() + 5], "") << c.text;
    EXPECT_EQ(fields[0], expected[0]) << c.text << ": from the front again after the end";
  }
}

// The count is taken only when asked for: fields read first, a field beyond the last, and the
// test for a least count each give what a counted text gives, before and after the count.
TEST(Fields, ReadBeforeTheyAreCounted) {
  for (const std::string& text : {std::string(), std::string("|"), std::string("a"), std::string("a|b"),
                                 std::string("a||b|"), std::string("00000000|1.5|"), std::string(12, '|')}) {
    const auto expected = SplitKeepEmpty(text, '|');
    for (std::size_t n = 0; n <= expected.size() + 2; ++n) {
      EXPECT_EQ(SplitFields(text, '|').hasAtLeast(n), n <= expected.size()) << text << ", at least " << n;
      const SplitFields fields(text, '|');
      EXPECT_EQ(fields[n], n < expected.size() ? expected[n] : std::string_view()) << text << " field " << n;
      EXPECT_EQ(fields.hasAtLeast(n), n <= expected.size()) << text << ", at least " << n << " after field " << n;
      EXPECT_EQ(fields.size(), expected.size()) << text << " after field " << n;
      EXPECT_EQ(fields[0], expected[0]) << text;
    }
  }
}

// The count of fields is taken several bytes at a time: every separator counts wherever it
// falls in a word and in the tail, and no byte near it in value (its neighbours, the same
// with the high bit set, zero, 0xFF) is taken for one.
TEST(Fields, CountedWhereverTheSeparatorsFall) {
  const char near[] = {'{', '}', static_cast<char>(0xFC), '\0', static_cast<char>(0xFF), 'x'};
  for (const char separator : {'|', ','}) {
    for (std::size_t length = 0; length <= 33; ++length) {
      for (std::size_t step = 1; step <= 9; ++step) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += i % step == step - 1 ? separator : near[i % 6];
        const auto expected = static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1;
        EXPECT_EQ(SplitFields(text, separator).size(), expected)
            << "length " << length << ", a separator every " << step << " bytes";
      }
    }
  }
}

TEST(Frame, HeaderCountsPayloadBytesOnly) {
  EXPECT_EQ(Frame("Compile|main|"), "0000000DCompile|main|");
  EXPECT_EQ(Frame(""), "00000000");
  EXPECT_EQ(Frame(std::string("a\0|", 3)), std::string("00000003a\0|", 11));
}

// A source that hands out a scripted byte stream and records each read it was asked for:
// how many bytes had arrived before it, how many it asked for, and the capacity of the text
// being read into (when `out` points to it) at that moment.
struct ScriptedSource {
  struct Read {
    std::size_t arrived;
    std::size_t asked;
    std::size_t capacity;
  };
  explicit ScriptedSource(std::string stream) : bytes(std::move(stream)) {}
  std::string bytes;
  std::size_t at = 0;
  const std::string* out = nullptr;
  std::vector<Read> reads;
  void readInto(std::size_t n, char* into) {
    reads.push_back({at, n, out != nullptr ? out->capacity() : 0});
    if (at + n > bytes.size()) throw std::runtime_error("end of stream");
    bytes.copy(into, n, at);
    at += n;
  }
};

TEST(ReadMessage, EmptyLengthsReadNoPayload) {
  for (const std::string header : {"00000000", "FFFFFFFF", "0000000z"}) {
    ScriptedSource source{header + "Next"};
    EXPECT_EQ(ReadMessage(source), "") << header;
    EXPECT_EQ(source.at, 8u) << "the bytes after an empty header start the next frame";
  }
}

TEST(ReadMessage, HostileLengthCostsOnlyTheBytesSent) {
  // The header claims almost 4 GiB, the stream ends after 10 bytes: the read must fail on the
  // missing bytes, not on an allocation of the announced size.
  ScriptedSource source{"FFFFFFFE0123456789"};
  EXPECT_THROW(ReadMessage(source), std::runtime_error);
}

TEST(ReadMessage, LongPayloadArrivesWhole) {
  std::string payload(200000, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 997) payload[i] = static_cast<char>(i);
  ScriptedSource source{Frame(payload) + Frame("tail")};
  EXPECT_EQ(ReadMessage(source), payload);
  EXPECT_EQ(ReadMessage(source), "tail");
}

// A claimed length costs only what arrives: ReadGrowing asks for a first piece of at most
// 64 KiB and after that for at most as much again as has arrived, and the text it reads into
// grows with those pieces. Reserving the claimed length, or asking for it in one read, fails
// here even where the allocation itself would succeed.
TEST(ReadGrowing, AsksForAndHoldsNoMoreThanDoubleWhatHasArrived) {
  constexpr std::size_t kFirstPiece = 64 * 1024;
  const struct {
    std::uint64_t claimed;
    std::size_t sent;
  } cases[] = {
      {0xFFFFFFFEu, 10},                     // the largest a frame header claims, next to nothing sent
      {0xFFFFFFFEu, 300000},                 // the same claim, several pieces sent before the end
      {std::uint64_t{1} << 40, 1 << 20},     // a pushed file's size is 64 bits wide
      {1 << 20, 1 << 20},                    // a true claim still grows piece by piece
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.sent) + " of " + std::to_string(c.claimed) + " bytes";
    std::string sent(c.sent, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    ScriptedSource source{sent};
    std::string out;
    source.out = &out;
    if (c.sent < c.claimed) {
      EXPECT_THROW(ReadGrowing(source, c.claimed, out), std::runtime_error) << label;
    } else {
      ReadGrowing(source, c.claimed, out);
      EXPECT_TRUE(out == sent) << label;
    }
    ASSERT_FALSE(source.reads.empty()) << label;
    for (const auto& read : source.reads) {
      const std::size_t allowed = std::max(kFirstPiece, read.arrived);
      EXPECT_LE(read.asked, allowed) << label << ", after " << read.arrived << " arrived";
      EXPECT_LE(read.capacity, 2 * (read.arrived + allowed)) << label << ", after " << read.arrived << " arrived";
    }
  }
}

// A frame that is true to its claim is held at its own size once it is in, and while it is
// read never at more than twice what has arrived: the text grows to exactly the size it needs
// next rather than as far as the string's own growth would take it. Lengths just past a
// doubling are the case where that growth overshoots.
TEST(ReadGrowing, HoldsATrueFrameAtItsSizeAndNeverMoreThanTwiceWhatHasArrived) {
  constexpr std::size_t kFirstPiece = 64 * 1024;
  constexpr std::size_t kSlack = 32;  // a short text's own room
  for (const std::size_t length : {std::size_t{20}, kFirstPiece + 1, std::size_t{200000}, std::size_t{(1 << 20) + 1}}) {
    const std::string label = std::to_string(length) + " bytes";
    const std::string sent(length, '|');
    ScriptedSource source{sent};
    std::string out;
    source.out = &out;
    ReadGrowing(source, length, out);
    EXPECT_TRUE(out == sent) << label;
    EXPECT_LE(out.capacity(), length + kSlack) << label;
    for (const auto& read : source.reads) {
      EXPECT_LE(read.capacity, 2 * std::max(kFirstPiece, read.arrived) + kSlack)
          << label << ", after " << read.arrived << " arrived";
    }
  }
}

}  // namespace
}  // namespace kro
