// The pure parts of kroctl: JSON output, argument parsing and the progress bar's text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arguments.h"
#include "json.h"
#include "progress.h"

namespace kro::cli {
namespace {

TEST(KroctlJson, EscapesWhatJsonRequiresAndPassesOtherBytes) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json("plain"), R"("plain")"},
      {Json("a\"b\\c"), R"("a\"b\\c")"},
      {Json("line\nnext\r\ttab"), R"("line\nnext\r\ttab")"},
      {Json(std::string_view("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {Json("caf\xe9"), "\"caf\xe9\""},
      {Json(std::string_view("nul\0byte", 8)), R"("nul\u0000byte")"},
      {Json(0.1), "0.1"},
      {Json(-2.0), "-2"},
      {Json(1e300), "1e+300"},
      {Json(std::numeric_limits<double>::quiet_NaN()), R"("nan")"},
      {Json(-std::numeric_limits<double>::infinity()), R"("-inf")"},
      {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Json(-7), "-7"},
      {Json(true), "true"},
      {Json(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

TEST(KroctlJson, KeepsMembersInTheirOrderAndNests) {
  Json list = Json::Array({});
  list.push(1).push("two").push(Json::Object({{"k", Json()}}));
  const Json object = Json::Object({{"z", 1}, {"a", list}, {"e", Json::Array({})}});
  EXPECT_EQ(object.dump(), R"({"z":1,"a":[1,"two",{"k":null}],"e":[]})");
}

TEST(KroctlArguments, SplitsOptionsFromPositionalArguments) {
  const std::vector<OptionRule> options = {{"dir", "DIR", ""}, {"text", "", ""}};
  const Arguments a = Arguments::Parse({"one", "--dir", "d1", "-5", "--text", "--", "--dir", "-"}, options);
  EXPECT_EQ(a.positional(), (std::vector<std::string>{"one", "-5", "--dir", "-"}));
  EXPECT_EQ(a.option("dir"), "d1");
  EXPECT_TRUE(a.flag("text"));

  const Arguments b = Arguments::Parse({"--dir=with=equals", "x"}, options);
  EXPECT_EQ(b.option("dir"), "with=equals");
  EXPECT_FALSE(b.flag("text"));
  EXPECT_EQ(b.positional(), (std::vector<std::string>{"x"}));

  EXPECT_THROW(Arguments::Parse({"--nope"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"--dir"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"--text=1"}, options), UsageError);
}

TEST(KroctlArguments, ConvertsNumbersWholeOrNotAtAll) {
  EXPECT_EQ(ParseInt32("-2147483648", "N"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ParseUInt32("+4294967295", "N"), 4294967295u);
  EXPECT_EQ(ParseInteger("255", "N", -128, 255), 255);
  for (const char* bad : {"", "12x", " 1", "1.0", "0x10", "-"}) EXPECT_THROW(ParseInt32(bad, "N"), UsageError) << bad;
  EXPECT_THROW(ParseUInt32("-1", "N"), UsageError);
  EXPECT_THROW(ParseInt32("2147483648", "N"), UsageError);
  EXPECT_THROW(ParseInteger("256", "N", -128, 255), UsageError);

  EXPECT_EQ(ParseDouble("1e3", "X"), 1000.0);
  EXPECT_EQ(ParseDouble("-0.5", "X"), -0.5);
  EXPECT_TRUE(std::isinf(ParseDouble("inf", "X")));
  for (const char* bad : {"", "1,5", "1.5e", "one", "2 "}) EXPECT_THROW(ParseDouble(bad, "X"), UsageError) << bad;
}

TEST(KroctlProgressBar, FillsInProportionToTheBytesReceived) {
  EXPECT_EQ(ProgressBar::Render(0, 1000, 10), "[..........]   0%  0/1000 bytes");
  EXPECT_EQ(ProgressBar::Render(499, 1000, 10), "[####......]  49%  499/1000 bytes");
  EXPECT_EQ(ProgressBar::Render(1000, 1000, 10), "[##########] 100%  1000/1000 bytes");
  // More than announced, and nothing announced, both read as complete.
  EXPECT_EQ(ProgressBar::Render(1200, 1000, 10), "[##########] 100%  1200/1000 bytes");
  EXPECT_EQ(ProgressBar::Render(0, 0, 4), "[####] 100%  0/0 bytes");
}

}  // namespace
}  // namespace kro::cli
