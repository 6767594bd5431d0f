// Number conversions of the wire, checked against the C library in the classic locale, and
// checked again with a comma-decimal process locale, which must change nothing.
#include "wire/numbers.h"

#include "comma_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

namespace kro {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Runs `f` with the classic locale on this thread, whatever the process locale is.
template <typename F>
auto InClassicLocale(F f) {
#if defined(_WIN32)
  // Windows has no uselocale: the thread gets a locale of its own for the call instead.
  const int mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  auto result = f();
  std::setlocale(LC_ALL, before.c_str());
  _configthreadlocale(mode);
#else
  const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t before = uselocale(classic);
  auto result = f();
  uselocale(before);
  freelocale(classic);
#endif
  return result;
}

// Same bits, except that any two NaNs of the same sign are alike.
bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

std::vector<double> SampleDoubles() {
  std::vector<double> values = {0.0,  -0.0, 0.1,  2.0,  -2.0, 1e16, 1e17, 123456789012345678.0, 1e-5, 1e-4,
                                0.5,  kInf, -kInf, kNan, -kNan, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(), 1.0 / 3.0};
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) values.push_back(ordinary(random));
  return values;
}

std::vector<std::string> SampleTexts() {
  std::vector<std::string> texts = {
      "", " ", "1.5", "  \t\n-2", "+3e2", "3e2x", "1,5", "-1,5", ".5", ".", "-.", "5.", "1e", "1e+", "1e-x",
      "1E5", "0x1.8p1", "-0x1.8p1", "0X1P-2", "0x", "0xg", "-0x", "0x.", "0x.8", "0x1p", "0x-5", "0xinf",
      "inf", "-Infinity", "infinit", "INFx", "nan", "-nan", "NaN(123)", "nan(", "nanx", "+-1", "-+1", "--1",
      "abc", "-abc", "1e999", "-1e999", "1e-999", "-1e-999", "4.9e-324", "2.4e-324", "2.5e-324",
      "0x1p-1074", "0x1p-1075", "0x1p1024", "0x1p-99999999999999999999", "1e99999999999999999999",
      "0.000000000000000000000000001e-300", "123456789012345678901234567890e-330",
      "0.1e310", "1797693134862315807937289714053034150799341327710315e257", "000000", "-0", "1.5\x00" "9",
      "12 34", "\v\f\r7",
      // Hexadecimal exponents with two signs, or none at all, end the number before the "p".
      "0xeP+-2080", "0x1p+-1", "0x1.8p-+3", "0x1p+", "0x1P-"};
  std::mt19937_64 random(7);
  const char* suffixes[] = {"", "x", "e", "e+", ",5", "p", ")", " 1"};
  const char* formats[] = {"%.17g", "%.3e", "%a", "%g", "%.0f"};
  char text[512];
  for (double value : SampleDoubles()) {
    if (texts.size() > 40000) break;
    const auto pick = random();
    InClassicLocale([&] { return std::snprintf(text, sizeof text, formats[pick % 5], value); });
    texts.push_back(std::string(pick & 8 ? " " : "") + text + suffixes[(pick >> 4) % 8]);
  }
  return texts;
}

// Formatting and atof reading agree with printf "%.17g" and strtod in the classic locale.
void ExpectLikeTheCLibrary() {
  const std::vector<double> values = SampleDoubles();
  std::vector<std::string> printed;
  char text[64];
  for (double value : values) {
    InClassicLocale([&] { return std::snprintf(text, sizeof text, "%.17g", value); });
    printed.emplace_back(text);
  }
  const std::vector<std::string> texts = SampleTexts();
  std::vector<double> read;
  for (const std::string& t : texts) read.push_back(InClassicLocale([&] { return std::strtod(t.c_str(), nullptr); }));

  int failures = 0;
  for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
    if (FormatDouble17(values[i]) != printed[i]) {
      ++failures;
      ADD_FAILURE() << "FormatDouble17 gave " << FormatDouble17(values[i]) << " where printf gave " << printed[i];
    }
  }
  for (std::size_t i = 0; i < texts.size() && failures < 20; ++i) {
    if (!SameDouble(AtofClassic(texts[i]), read[i])) {
      ++failures;
      ADD_FAILURE() << "AtofClassic(\"" << texts[i] << "\") gave " << AtofClassic(texts[i]) << " where strtod gave "
                    << read[i];
    }
  }
}

// What the strict reading of axis values accepts, and what it refuses.
void ExpectStrictReading() {
  const struct {
    const char* text;
    double value;
  } accepted[] = {{"1.5", 1.5},   {"-2", -2.0},     {"+3", 3.0},      {"1e3", 1000.0},  {"1E-2", 0.01},
                  {".5", 0.5},    {"5.", 5.0},      {"-0", -0.0},     {"inf", kInf},    {"-Infinity", -kInf},
                  {"INF", kInf},  {"nan", kNan},    {"-NaN", -kNan},  {"1e-400", 0.0},  {"-1e-400", -0.0},
                  {"4.9e-324", std::numeric_limits<double>::denorm_min()}};
  for (const auto& c : accepted) {
    double value = 99.0;
    EXPECT_TRUE(ParseDoubleStrict(c.text, value)) << c.text;
    EXPECT_TRUE(SameDouble(value, c.value)) << c.text << " gave " << value;
  }
  const char* refused[] = {"",     "1.5e", "1.5E", "1e+", "1e-", "+",    "-",   ".",    " 1",  "1 ",   "1,5",
                           "1.5x", "0x10", "0x1p3", "--1", "+-1", "infx", "in",  "1e999", "-1e999", "1.2.3",
                           "e5",   "abc"};
  for (const char* text : refused) {
    double value = 99.0;
    EXPECT_FALSE(ParseDoubleStrict(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 99.0) << "refused text changed the value: " << text;
  }
}

void ExpectAtoiReading() {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"300", 300},      {" -1", -1},        {"+7", 7},           {"12abc", 12},
               {"", 0},           {"x1", 0},          {"1,5", 1},          {"-", 0},
               {"2147483647", 2147483647}, {"99999999999", 2147483647}, {"-99999999999", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(AtoiClassic(c.text), c.value) << c.text;
}

TEST(Numbers, FormatAndAtofAgreeWithTheCLibrary) { ExpectLikeTheCLibrary(); }

TEST(Numbers, StrictReadingAcceptsOnlyAWholeDecimalNumber) { ExpectStrictReading(); }

TEST(Numbers, AtoiReadsALeadingInteger) { ExpectAtoiReading(); }

TEST(Numbers, ACommaDecimalProcessLocaleChangesNothing) {
  const kro::testing::CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(FormatDouble17(0.5), "0.5");
  EXPECT_EQ(AtofClassic("1,5"), 1.0);
  EXPECT_EQ(AtofClassic("1.5"), 1.5);
#if !defined(_WIN32)
  // The C library is the reference where its corner cases are those of the library's own
  // readers (see FormatAndAtofAgreeWithTheCLibrary, which the Windows run leaves out).
  ExpectLikeTheCLibrary();
#endif
  ExpectStrictReading();
  ExpectAtoiReading();
}

// The locale tests above change the process locale; the scope they run in puts back what it
// found, C and C++, so that the next test of a one-process run is not left under another.
TEST(Numbers, TheCommaLocaleScopePutsBackTheLocaleItFound) {
  const testing::SavedLocale mine;  // this test's own changes go too
  // A C locale other than the C++ one, as the test programs run on Windows: putting back the
  // C++ one sets the C locale too, so the C one must be put back after it.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, testing::kCommaLocale);
  const std::string found = std::setlocale(LC_ALL, nullptr);
  {
    const testing::CommaLocale comma;
    KRO_REQUIRE_COMMA_LOCALE(comma);
    std::setlocale(LC_ALL, "");  // as the library's file operations do
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), found);
  EXPECT_EQ(std::locale().name(), "C");
}

}  // namespace
}  // namespace kro
