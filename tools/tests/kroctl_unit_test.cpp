// The pure parts of kroctl: JSON output, argument parsing, the controllers a run names, the
// lines of a run on several controllers, the progress bar's text, the MD5 digest and the local
// side of the project, prg and encrypt commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "arguments.h"
#include "encrypt_plan.h"
#include "files/md5.h"
#include "hosts.h"
#include "json.h"
#include "output.h"
#include "progress.h"
#include "project_files.h"
#include "project_programs.h"
#include "session.h"

namespace kro::cli {
namespace {

// Quotes, backslashes and control bytes are escaped, while 0xe9, which is not valid UTF-8 on its
// own, passes unchanged. JSON has no number for NaN or the infinities, so they are expected as
// strings. The value 18446744073709551615 is 2^64-1, which a double cannot hold exactly; it shows
// that integers do not travel through one.
TEST(KroctlJson, EscapesWhatJsonRequiresAndPassesOtherBytes) {
  // The views carry explicit lengths where the text holds a NUL: "nul\0byte" is 3 + 1 + 4 = 8
  // bytes, and without the 8 it would end after "nul".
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

// "z" is added before "a" and has to stay there, so members may not be kept in a sorted container.
TEST(KroctlJson, KeepsMembersInTheirOrderAndNests) {
  Json list = Json::Array({});
  // The calls are chained, so push has to hand back the array it was called on; with a copy, "two"
  // and the nested object would be missing from the list.
  list.push(1).push("two").push(Json::Object({{"k", Json()}}));
  const Json object = Json::Object({{"z", 1}, {"a", list}, {"e", Json::Array({})}});
  EXPECT_EQ(object.dump(), R"({"z":1,"a":[1,"two",{"k":null}],"e":[]})");
}

TEST(KroctlArguments, SplitsOptionsFromPositionalArguments) {
  // The second field names an option's value. "dir" has one and so takes a value, while "text"
  // leaves it empty and is a plain flag.
  const std::vector<OptionRule> options = {{"dir", "DIR", ""}, {"text", "", ""}};
  // Here "--dir" takes "d1", "-5" is no option, and "--" ends the options. The second "--dir" is
  // therefore positional and does not replace "d1", and a lone "-" is positional as well.
  const Arguments a = Arguments::Parse({"one", "--dir", "d1", "-5", "--text", "--", "--dir", "-"}, options);
  EXPECT_EQ(a.positional(), (std::vector<std::string>{"one", "-5", "--dir", "-"}));
  EXPECT_EQ(a.option("dir"), "d1");
  EXPECT_TRUE(a.flag("text"));

  const Arguments b = Arguments::Parse({"--dir=with=equals", "x"}, options);
  // Only the first "=" separates the name from the value; later ones belong to the value.
  EXPECT_EQ(b.option("dir"), "with=equals");
  EXPECT_FALSE(b.flag("text"));
  EXPECT_EQ(b.positional(), (std::vector<std::string>{"x"}));

  // The three refusals are an unknown option, an option without its value, and a value given to a
  // flag.
  EXPECT_THROW(Arguments::Parse({"--nope"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"--dir"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"--text=1"}, options), UsageError);
}

// A number has to use up the whole text and fit its type. Blanks, trailing letters, fractions and
// hexadecimal are refused, not cut off at the last digit that fits.
TEST(KroctlArguments, ConvertsNumbersWholeOrNotAtAll) {
  EXPECT_EQ(ParseInt32("-2147483648", "N"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ParseUInt32("+4294967295", "N"), 4294967295u);
  // Both bounds are inclusive: 255 is taken and 256, further down, is refused.
  EXPECT_EQ(ParseInteger("255", "N", -128, 255), 255);
  // "+-1" and "+-0" catch a parser that strips a leading plus and hands the rest to a conversion
  // that takes a minus of its own.
  for (const char* bad : {"", "12x", " 1", "1.0", "0x10", "-", "+-1", "+-0"})
    EXPECT_THROW(ParseInt32(bad, "N"), UsageError) << bad;
  // A minus must be refused for an unsigned number, as strtoul would turn "-1" into the largest
  // value instead of failing.
  EXPECT_THROW(ParseUInt32("-1", "N"), UsageError);
  EXPECT_THROW(ParseInt32("2147483648", "N"), UsageError);
  EXPECT_THROW(ParseInteger("256", "N", -128, 255), UsageError);

  EXPECT_EQ(ParseDouble("1e3", "X"), 1000.0);
  EXPECT_EQ(ParseDouble("-0.5", "X"), -0.5);
  // Infinity is a valid double here; ParseSeconds is the one that refuses it. "1.5e" below has an
  // unfinished exponent and must not be read as 1.5.
  EXPECT_TRUE(std::isinf(ParseDouble("inf", "X")));
  for (const char* bad : {"", "1,5", "1.5e", "one", "2 ", "+-1", "+-inf"})
    EXPECT_THROW(ParseDouble(bad, "X"), UsageError) << bad;
}

TEST(KroctlArguments, TakesOneDashFormsAndLeavesNegativeNumbersPositional) {
  // The fourth field is the one-letter form. "dir" has none and can only be given as "--dir".
  const std::vector<OptionRule> options = {
      {"port", "PORT", "", 'p'}, {"json", "", "", 'j'}, {"quiet", "", "", 'q'}, {"dir", "DIR", ""}};
  // Flags can share one dash, and a letter that takes a value ends the group: "-jqp" sets json and
  // quiet, then port takes the next word, "8001". In "-p8001" the value is the rest of the same
  // word. A dash before a digit or a point starts a number, so "-5" and "-.5" are positional.
  const struct {
    std::vector<std::string> words;
    std::optional<std::string> port;
    bool json, quiet;
    std::vector<std::string> positional;
  } cases[] = {
      {{"-p", "8001", "info"}, "8001", false, false, {"info"}},
      {{"-p8001"}, "8001", false, false, {}},
      {{"-jqp", "8001"}, "8001", true, true, {}},
      {{"-jq", "x"}, std::nullopt, true, true, {"x"}},
      {{"-5", "-.5", "-", "-j"}, std::nullopt, true, false, {"-5", "-.5", "-"}},
      {{"--", "-j"}, std::nullopt, false, false, {"-j"}},
      {{"--dir", "-j"}, std::nullopt, false, false, {}},  // a value, whatever it looks like
  };
  for (const auto& c : cases) {
    const Arguments a = Arguments::Parse(c.words, options);
    EXPECT_EQ(a.option("port"), c.port) << c.words[0];
    EXPECT_EQ(a.flag("json"), c.json) << c.words[0];
    EXPECT_EQ(a.flag("quiet"), c.quiet) << c.words[0];
    EXPECT_EQ(a.positional(), c.positional) << c.words[0];
  }
  // An unknown letter is refused alone and also behind a known one, and in "-jp" the p stands last
  // with no word left for its value.
  EXPECT_THROW(Arguments::Parse({"-x"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"-jx"}, options), UsageError);
  EXPECT_THROW(Arguments::Parse({"-jp"}, options), UsageError) << "a value is missing";
}

// A duration must be above zero and finite. "-0" compares equal to zero, and "1e999" is too large
// for a double, so both are refused although they look like numbers.
TEST(KroctlArguments, TakesPositiveFiniteSecondsAndRealPorts) {
  EXPECT_EQ(ParseSeconds("0.25", "--for"), 0.25);
  EXPECT_EQ(ParseSeconds("+30", "--for"), 30.0);
  for (const char* bad : {"0", "-0", "-1", "-0.001", "nan", "-nan", "inf", "-inf", "1e999", "", "x"})
    EXPECT_THROW(ParseSeconds(bad, "--for"), UsageError) << bad;
  // ParsePort gives the port back as text, the form in which Endpoint holds it and connect passes
  // it on.
  EXPECT_EQ(ParsePort("1", "--port"), "1");
  EXPECT_EQ(ParsePort("65535", "--port"), "65535");
  // Ports are stricter than other numbers: "+80" is refused here although ParseUInt32 and
  // ParseSeconds take a leading plus. Leading zeros do not hide a value that is too large, as
  // "000080000" is 80000 and the limit is 65535.
  for (const char* bad : {"0", "65536", "70000", "abc", "", "-1", "+80", "8001 ", "000080000"})
    EXPECT_THROW(ParsePort(bad, "--port"), UsageError) << bad;
}

// A text becomes a number only if the number would be written back the same way. "007" would come
// back as 7, "1.50" as 1.5 and "1e3" as 1000, so they stay strings. EventJson sends task states
// through this function, so the rule decides what readers of the stream see.
TEST(KroctlJson, WritesNumbersOfTheControllerAsNumbersWhenNoDigitIsLost) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"3", "3"},          {"-1.5", "-1.5"},     {"479", "479"},         {"0", "0"},
      {"007", "\"007\""},  {"1.0.0", "\"1.0.0\""}, {"1.50", "\"1.50\""},   {"0x10", "\"0x10\""},
      {"", "\"\""},        {"nan", "\"nan\""},     {"A0000005", "\"A0000005\""}, {"1e3", "\"1e3\""},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberOrText(c.text).dump(), c.json) << c.text;
}

// Cells and percentage are both rounded down: 499 of 1000 in ten cells is 4.99, so four cells are
// filled, and 49.9 percent reads 49. Rounding to the nearest would show a full bar before the last
// byte is in. The percentage is padded to three places, which keeps the text behind it from
// moving.
TEST(KroctlProgressBar, FillsInProportionToTheBytesReceived) {
  EXPECT_EQ(ProgressBar::Render(0, 1000, 10), "[..........]   0%  0/1000 bytes");
  EXPECT_EQ(ProgressBar::Render(499, 1000, 10), "[####......]  49%  499/1000 bytes");
  EXPECT_EQ(ProgressBar::Render(1000, 1000, 10), "[##########] 100%  1000/1000 bytes");
  // More than announced, and nothing announced, both read as complete.
  EXPECT_EQ(ProgressBar::Render(1200, 1000, 10), "[##########] 100%  1200/1000 bytes");
  // With a total of 0 there is no share to compute, so this case has to be settled before any
  // division.
  EXPECT_EQ(ProgressBar::Render(0, 0, 4), "[####] 100%  0/0 bytes");
}

// MD5 works on blocks of 64 bytes and adds one marker byte and an eight-byte length. 55 + 1 + 8 =
// 64 still fits one block, while 56 bytes need a second. One million bytes are exactly 15625
// blocks, so there, as with 64 bytes, the padding fills a block of its own. The last case has an
// explicit length because it begins with a NUL.
TEST(KroctlMd5, MatchesKnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the 56 bytes where the length no longer fits the last block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
      {std::string("\0\xff|\n", 4), "d896e54fe378b833cc7c4d8acbc6ed82"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(c.text), c.digest) << c.text.size() << " bytes";
}

// Feeding a digest piece by piece must not depend on where the pieces end, since a file read in
// chunks has to give the same value as its content in one string.
TEST(KroctlMd5, GivesTheSameDigestHoweverTheBytesAreSplit) {
  std::string text;
  // Steps of 7 modulo 256 reach every byte value, because 7 and 256 have no common factor. The 300
  // bytes make four full blocks and 44 bytes over.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7);
  const std::string whole = Md5Of(text);
  // The sizes lie on, just below and just above the 64-byte block. 63 and 65 move the block
  // boundary by one byte with each update, and 129 brings two whole blocks and a byte in one call.
  for (const std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 129u}) {
    Md5 md5;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      // substr shortens the last piece by itself: in pieces of 129 the 300 bytes go in as 129, 129
      // and 42.
      const std::string_view part = std::string_view(text).substr(at, piece);
      md5.update(part.data(), part.size());
    }
    EXPECT_EQ(md5.hexDigest(), whole) << "pieces of " << piece;
  }
}

// `path` is the directory, two slashes and the name, exactly as joined, so "projects/" leads to
// three slashes. `shown` is the tidy form for messages. The file is named after the last component
// of the name, and its extension is appended: "demo.v2" keeps its dot and becomes
// "demo.v2.kroprj".
TEST(KroctlProject, PlacesTheProjectAsTheLibraryJoinsItsDirectory) {
  const struct {
    const char *directory, *name, *path, *shown, *file;
  } cases[] = {
      {"projects", "demo", "projects//demo", "projects/demo", "demo.kroprj"},
      {"projects/", "demo", "projects///demo", "projects/demo", "demo.kroprj"},
      {"/", "demo", "///demo", "/demo", "demo.kroprj"},
      {".", "lines/left", ".//lines/left", "./lines/left", "left.kroprj"},
      {"d|x", "demo.v2", "d|x//demo.v2", "d|x/demo.v2", "demo.v2.kroprj"},
  };
  for (const auto& c : cases) {
    const ProjectLocation at = LocateProject(c.directory, c.name);
    EXPECT_EQ(at.directory, c.directory);
    EXPECT_EQ(at.name, c.name);
    EXPECT_EQ(at.path, c.path) << c.directory << " " << c.name;
    EXPECT_EQ(at.shown, c.shown) << c.directory << " " << c.name;
    EXPECT_EQ(at.fileName, c.file) << c.directory << " " << c.name;
  }
  // Nothing to name the project file after, or nowhere to put it.
  for (const auto& [directory, name] : std::vector<std::pair<const char*, const char*>>{
           {"", "demo"}, {"projects", ""}, {"projects", "demo/"}, {"projects", "."}, {"projects", "a/.."}}) {
    // "demo/" ends in an empty component, and "." and "a/.." end in one that is no name to call a
    // file by.
    EXPECT_THROW(LocateProject(directory, name), UsageError) << "'" << directory << "' '" << name << "'";
  }
}

// Gives each test an empty directory below the system's temporary directory and removes it with
// all its content afterwards. Tests add files with write and pass root_ to the code they check.
class KroctlProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory of this test's own (mkdtemp is POSIX only): a name that is taken already is
    // passed over.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("kroctl-unit." + std::to_string(random()));
      // create_directory returns false when the name exists already. Only a directory made here is
      // put into root_, so TearDown cannot delete one that belongs to something else.
      if (std::filesystem::create_directory(candidate)) root_ = candidate;
    }
    // A fatal failure in SetUp keeps the test body from running, but TearDown is still called;
    // that is why it checks root_ before it removes anything.
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }
  // Binary mode keeps "\n" as one byte on every platform; otherwise the sizes and digests the
  // tests expect would not hold on Windows.
  void write(const std::string& name, const std::string& content) {
    const auto path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::filesystem::path root_;
};

// Names are relative to the directory, use forward slashes and come sorted, so
// "lib/deeper/blob.enc" stands before "lib/util.bas". A directory without files leaves no trace in
// the list, and one that does not exist gives an empty list, not an exception.
TEST_F(KroctlProjectFiles, ListsEveryFileBelowTheDirectoryWithSizeAndDigest) {
  const std::string binary("\0\x01|\xfe", 4);
  write("main.bas", "PRINT 1\n");
  write("lib/util.bas", "x = 1\n");
  write("lib/deeper/blob.enc", binary);
  write("empty.xml", "");
  std::filesystem::create_directories(root_ / "nothing-inside");
  const std::vector<LocalFile> files = ListFiles(root_.string());
  // Has to stop the test on a mismatch: the loop below runs over files.size() and would read past
  // the four entries of `want`.
  ASSERT_EQ(files.size(), 4u);
  const struct {
    const char* name;
    std::string content;
  } want[] = {{"empty.xml", ""}, {"lib/deeper/blob.enc", binary}, {"lib/util.bas", "x = 1\n"}, {"main.bas", "PRINT 1\n"}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, want[i].name);
    EXPECT_EQ(files[i].size, want[i].content.size()) << want[i].name;
    EXPECT_EQ(files[i].md5, Md5Of(want[i].content)) << want[i].name;
  }
  EXPECT_TRUE(ListFiles((root_ / "missing").string()).empty());
}

// A file is looked up by name first and then compared by digest. "abd" has the same size as "abc"
// and still counts as changed, while equal content under another name is new.
TEST(KroctlProjectChanges, MarksEachFileByItsContentBeforeAndAfter) {
  const std::vector<LocalFile> before = {{"a.bas", 3, Md5Of("abc")}, {"b.bas", 3, Md5Of("abc")}};
  const struct {
    LocalFile after;
    Change change;
  } cases[] = {
      {{"a.bas", 3, Md5Of("abc")}, Change::kUnchanged},
      {{"b.bas", 3, Md5Of("abd")}, Change::kChanged},  // same size, other bytes
      {{"b.bas", 4, Md5Of("abcd")}, Change::kChanged},
      {{"c.bas", 3, Md5Of("abc")}, Change::kNew},  // same content under another name
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeOf(c.after, before), c.change) << c.after.name;
  // With nothing there before, every file is new.
  EXPECT_EQ(ChangeOf(before[0], {}), Change::kNew);

  // FileLine prints the fields as they are given: this digest is that of "a", although the size
  // says 120. Without a change the line simply ends after the digest.
  const LocalFile file{"lib/main.bas", 120, "0cc175b9c0f1b6a831c399e269772661"};
  EXPECT_EQ(FileLine("project upload", file, Change::kChanged),
            "project upload lib/main.bas 120 bytes md5 0cc175b9c0f1b6a831c399e269772661 changed");
  EXPECT_EQ(FileLine("project download", file, std::nullopt),
            "project download lib/main.bas 120 bytes md5 0cc175b9c0f1b6a831c399e269772661");
}

// The bounds are those of a signed 32-bit integer, with one step beyond each of them refused.
// "99999999999999999999" does not even fit 64 bits, so a parser that collects digits in a wider
// type has to notice the overflow there as well.
TEST(KroctlPrgArguments, TakesTheTaskTypeAsASigned32BitDecimal) {
  const struct {
    const char* text;
    std::int32_t type;
  } accepted[] = {
      {"0", 0},   {"-1", -1}, {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"+5", 5},  // as every whole number kroctl takes
      {"007", 7}, {"-0", 0},
  };
  for (const auto& c : accepted) EXPECT_EQ(ParseTaskType(c.text), c.type) << c.text;
  for (const char* refused : {"2147483648", "-2147483649", "99999999999999999999", "1e3", "", "+", "-", "++5",
                              "+-5", " 5", "5 ", "0x10", "1.0", "1,000", "one"}) {
    EXPECT_THROW(ParseTaskType(refused), UsageError) << "'" << refused << "'";
  }
}

// A name needs at least one character before the extension, which may be in either case: "..bas"
// passes with "." in front, ".bas" does not. Any slash is refused, even in "./a.bas".
// SelectPrograms has other rules: it takes ".bas" and refuses "Main.BAS".
TEST(KroctlPrgArguments, TakesProgramNamesTheLibraryCanNameACompanionFor) {
  for (const char* name : {"Main.bas", "a.bas", "Two.Dots.bas", "ta bs.BAS", "..bas"})
    EXPECT_NO_THROW(CheckProgramName(name, "NAME")) << name;
  for (const char* name : {"", "Main", ".bas", "Main.b", "Main.basic", "sub/Main.bas", "/Main.bas", "./a.bas"})
    EXPECT_THROW(CheckProgramName(name, "NAME"), UsageError) << "'" << name << "'";
}

// Trailing slashes are dropped, but those inside stay: "a//b" remains the directory while its
// parent is "a". A single relative name has the parent ".", and a name directly below the root has
// "/".
TEST(KroctlPrgArguments, PlacesTheProjectFileAfterTheDirectorysLastComponent) {
  const struct {
    const char *given, *directory, *file, *parent, *name;
  } cases[] = {
      {"./projects/demo", "./projects/demo", "./projects/demo/demo.kroprj", "./projects", "demo"},
      {"projects/demo//", "projects/demo", "projects/demo/demo.kroprj", "projects", "demo"},
      {"demo", "demo", "demo/demo.kroprj", ".", "demo"},
      {"/demo", "/demo", "/demo/demo.kroprj", "/", "demo"},
      {"a//b", "a//b", "a//b/b.kroprj", "a", "b"},
      {"with|bar/x.v2", "with|bar/x.v2", "with|bar/x.v2/x.v2.kroprj", "with|bar", "x.v2"},
  };
  for (const auto& c : cases) {
    const ProgramProject project = LocateProgramProject(c.given);
    EXPECT_EQ(project.directory, c.directory) << c.given;
    EXPECT_EQ(project.projectFile, c.file) << c.given;
    EXPECT_EQ(project.fileName, std::string(c.name) + ".kroprj") << c.given;
    EXPECT_EQ(project.parent, c.parent) << c.given;
    EXPECT_EQ(project.name, c.name) << c.given;
  }
  // The trailing slash is gone before the file name is joined on, so only one slash stands between
  // the two.
  EXPECT_EQ(PathInProject(LocateProgramProject("p/demo/"), "Main.bas"), "p/demo/Main.bas");
  // The project file takes its name from the last component, so a path that ends in nothing, "."
  // or ".." cannot be used.
  for (const char* refused : {"", "/", "//", ".", "..", "projects/.", "projects/../", "demo/.."})
    EXPECT_THROW(LocateProgramProject(refused), UsageError) << "'" << refused << "'";
}

TEST(KroctlPrgProjectFile, ListsTheProgramsTheLibraryFinds) {
  using Names = std::vector<std::string>;
  // Character references come out as UTF-8: &#x4E2D; becomes the bytes E4 B8 AD and &#65; becomes
  // A. That expected name is written as two adjacent literals because A is a hexadecimal digit and
  // would otherwise be read as part of the \xAD escape.
  const struct {
    const char* what;
    std::string text;
    Names names;
  } cases[] = {
      {"as the library writes it",
       "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n"
       "    <Program TaskType=\"0\" Name=\"Main.bas\"/>\n    <Program TaskType=\"1\" Name=\"Cell.bas\"/>\n"
       "  </Programs>\n</Project>\n",
       {"Main.bas", "Cell.bas"}},
      {"an empty list", "<?xml version=\"1.0\"?><Project><Programs/></Project>", {}},
      {"no Programs at all", "<Project><CustomHeaders><Header Name=\"util.bi\"/></CustomHeaders></Project>", {}},
      {"other quotes, blanks and references",
       "<Project><Programs>\n<Program\n Name = 'a&amp;b.bas' TaskType='0'/>"
       "<Program Name=\"&#x4E2D;&#65;&lt;&gt;&quot;&apos;.bas\"></Program></Programs></Project>",
       {"a&b.bas", "\xE4\xB8\xAD" "A<>\"'.bas"}},
      {"only direct children of the first Programs, whatever their element name",
       "<Project><!-- <Programs><Program Name=\"comment.bas\"/></Programs> -->"
       "<CustomHeaders><Header Name=\"util.bi\"/></CustomHeaders>"
       "<Programs><Item Name=\"one.bas\"><Program Name=\"nested.bas\"/></Item><Program TaskType=\"0\"/>"
       "<![CDATA[<Program Name=\"cdata.bas\"/>]]><Program Name=\"two.bas\">text > here</Program></Programs>"
       "<Programs><Program Name=\"second-list.bas\"/></Programs></Project>",
       {"one.bas", "two.bas"}},
      {"a reference the reader does not know, kept as it stands",
       "<Project><Programs><Program Name=\"a&bogus;.bas\"/></Programs></Project>",
       {"a&bogus;.bas"}},
  };
  // Of the long case only "one.bas" and "two.bas" remain: the entries in the comment, the CDATA
  // section, the nested element and the second list do not count, and a Program without a Name is
  // passed over.
  for (const auto& c : cases) {
    const auto listed = ListedPrograms(c.text);
    // An empty list and no result differ: a readable project without programs gives a list of no
    // entries, while a document that cannot be read gives nullopt.
    ASSERT_TRUE(listed.has_value()) << c.what;
    Names names;
    for (const ListedProgram& program : *listed) names.push_back(program.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
  // Documents kroctl cannot read so: the library judges them.
  for (const char* text : {"", "not xml", "<Other><Programs><Program Name=\"a.bas\"/></Programs></Other>",
                           "<Project><Programs><Program Name=\"a.bas\"/></Project>",
                           "<Project><Programs><Program Name=\"a.bas\"/>", "<Project><Programs><Program Name=\"a.bas",
                           "<Project><Programs><Program Name=a.bas/></Programs></Project>",
                           "<Project/><Project/>", "<Project><!-- unterminated </Project>"}) {
    // Refused are a wrong root element, a missing end tag, input that breaks off, a value without
    // quotes, a second root and a comment that does not end.
    EXPECT_FALSE(ListedPrograms(text).has_value()) << text;
  }
}

// The EncyptionCRC attribute decides: "0" or no attribute means a plain program, and another value
// such as "9F3C2A71" means an encrypted one.
TEST(KroctlPrgProjectFile, MarksEncryptedProgramsAndFindsEntriesByTheirExactName) {
  const auto listed = ListedPrograms(
      "<Project><Programs><Program Name=\"plain.bas\" EncyptionCRC=\"0\"/>"
      "<Program Name=\"secret.bas\" EncyptionCRC=\"9F3C2A71\"/><Program Name=\"bare.bas\"/></Programs></Project>");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_FALSE((*listed)[0].encrypted);
  EXPECT_TRUE((*listed)[1].encrypted);
  EXPECT_FALSE((*listed)[2].encrypted);
  // FindListed returns a pointer into the list it was given, not to a copy, so the result is valid
  // only as long as that list is alive and unchanged.
  EXPECT_EQ(FindListed(*listed, "secret.bas"), &(*listed)[1]);
  for (const char* other : {"Secret.bas", "secret.bas ", "secret.enc", ""})
    EXPECT_EQ(FindListed(*listed, other), nullptr) << other;
}

// options gives each value in the order typed, with duplicates, and both spellings, "--program X"
// and "--program=X", add to the same list. Dropping repeated names is left to SelectPrograms.
TEST(KroctlArguments, KeepsEveryValueOfARepeatedOptionInOrder) {
  const std::vector<OptionRule> options = {{"program", "NAME", ""}, {"none", "", ""}, {"dir", "DIR", ""}};
  const Arguments a =
      Arguments::Parse({"src", "--program", "b.bas", "--program=a.bas", "dst", "--program", "b.bas"}, options);
  EXPECT_EQ(a.options("program"), (std::vector<std::string>{"b.bas", "a.bas", "b.bas"}));
  EXPECT_EQ(a.option("program"), "b.bas");  // the last, for an option read once
  EXPECT_EQ(a.positional(), (std::vector<std::string>{"src", "dst"}));
  EXPECT_TRUE(a.options("dir").empty());
  EXPECT_FALSE(a.option("dir").has_value());
  EXPECT_FALSE(a.flag("none"));
  // A value may look like an option, and "--" ends them.
  const Arguments b = Arguments::Parse({"--program", "--none", "--", "--program", "x"}, options);
  // The word after "--program" is its value even when it is spelled like a known flag, so "none"
  // stays unset.
  EXPECT_EQ(b.options("program"), (std::vector<std::string>{"--none"}));
  EXPECT_FALSE(b.flag("none"));
  EXPECT_EQ(b.positional(), (std::vector<std::string>{"--program", "x"}));
  EXPECT_THROW(Arguments::Parse({"src", "dst", "--program"}, options), UsageError);
}

// Only positional words are counted. {"src", "--program", "dst"} has three words, but "dst" is the
// value of the option, which leaves one positional argument where two are needed.
TEST(KroctlArguments, RefusesTooFewAndTooManyPositionalArguments) {
  const std::string usage = "kroctl encrypt project SRC DST";
  const struct {
    std::vector<std::string> words;
    const char* message;  // empty: accepted
  } cases[] = {
      {{}, "missing arguments; usage: kroctl encrypt project SRC DST"},
      {{"src"}, "missing arguments; usage: kroctl encrypt project SRC DST"},
      {{"src", "--program", "dst"}, "missing arguments; usage: kroctl encrypt project SRC DST"},
      {{"src", "dst"}, ""},
      {{"--none", "src", "dst"}, ""},
      {{"src", "dst", "extra"}, "too many arguments; usage: kroctl encrypt project SRC DST"},
  };
  for (const auto& c : cases) {
    const Arguments arguments = Arguments::Parse(c.words, {{"program", "NAME", ""}, {"none", "", ""}});
    if (*c.message == '\0') {
      EXPECT_NO_THROW(CheckArgumentCount(arguments, 2, 2, usage)) << c.words.size() << " words";
      continue;
    }
    // The exception is caught by hand because its message is compared too; EXPECT_THROW would
    // check only the type. ADD_FAILURE is reached when nothing was thrown, and it does not stop
    // the loop.
    try {
      CheckArgumentCount(arguments, 2, 2, usage);
      ADD_FAILURE() << "accepted " << c.words.size() << " words";
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// `every` is true only when there are neither names nor --none. Both that case and --none have an
// empty name list, so a caller must look at `every` to tell all programs from no program.
TEST(KroctlEncryptArguments, SelectsEveryProgramTheNamedOnesOrNone) {
  using Names = std::vector<std::string>;
  const struct {
    Names programs;
    bool none;
    bool every;
    Names names;
  } cases[] = {
      {{}, false, true, {}},
      {{"Main.bas"}, false, false, {"Main.bas"}},
      {{"Main.bas", "Cell.bas", "Main.bas"}, false, false, {"Main.bas", "Cell.bas"}},  // each once, first order
      {{"Two.Dots.bas", "..bas", ".bas"}, false, false, {"Two.Dots.bas", "..bas", ".bas"}},
      {{}, true, false, {}},  // --none: an empty selection, not every program
  };
  for (const auto& c : cases) {
    const ProgramSelection selection = SelectPrograms(c.programs, c.none);
    EXPECT_EQ(selection.every, c.every) << c.programs.size() << " names, none " << c.none;
    EXPECT_EQ(selection.names, c.names) << c.programs.size() << " names, none " << c.none;
  }
  // Names the library would match to no program source, leaving the program plain.
  for (const char* name : {"", "Main", "Main.BAS", "Main.bas.txt", "Main.enc", "sub/Main.bas", "/Main.bas"})
    EXPECT_THROW(SelectPrograms({name}, false), UsageError) << "'" << name << "'";
  // Naming programs and asking for none contradict each other, so the pair is refused and neither
  // side wins silently.
  EXPECT_THROW(SelectPrograms({"Main.bas"}, true), UsageError);
}

// Follows the same rules as LocateProgramProject: trailing slashes go, and the last component
// names the file, so "secret/demo//" leads to "secret/demo/demo.kroprj". The destination's name
// counts here, not that of the source project.
TEST(KroctlEncryptArguments, NamesTheCopysProjectFileAfterDstsLastComponent) {
  const struct {
    const char *given, *directory, *file, *projectFile;
  } cases[] = {
      {"./secret/demo", "./secret/demo", "demo.kroprj", "./secret/demo/demo.kroprj"},
      {"secret/demo//", "secret/demo", "demo.kroprj", "secret/demo/demo.kroprj"},
      {"shipped", "shipped", "shipped.kroprj", "shipped/shipped.kroprj"},
      {"/x.v2", "/x.v2", "x.v2.kroprj", "/x.v2/x.v2.kroprj"},
      {"with|bar/demo", "with|bar/demo", "demo.kroprj", "with|bar/demo/demo.kroprj"},
  };
  for (const auto& c : cases) {
    const CopyLocation copy = LocateCopy(c.given);
    EXPECT_EQ(copy.directory, c.directory) << c.given;
    EXPECT_EQ(copy.fileName, c.file) << c.given;
    EXPECT_EQ(copy.projectFile, c.projectFile) << c.given;
  }
  for (const char* refused : {"", "/", "//", ".", "..", "secret/.", "secret/../"})
    EXPECT_THROW(LocateCopy(refused), UsageError) << "'" << refused << "'";
}

// Both limits are inclusive, so 4 and 256 bytes pass while 3 and 257 do not. A longest length of 0
// means no upper limit, which also changes the wording for a key that is too short. The key
// "ab\0cdef" is long enough with its 7 bytes, but as a C string it would end after "ab", so the
// NUL needs a check of its own.
TEST(KroctlEncryptKey, RefusesKeysTheLibraryWouldRefuseOrMisread) {
  const struct {
    std::string key;
    std::size_t longest;
    const char* problem;  // empty: fit
  } cases[] = {
      {"", 256, "the key must hold 4 to 256 bytes, not 0"},
      {"abc", 256, "the key must hold 4 to 256 bytes, not 3"},
      {"abc", 0, "the key must hold at least 4 bytes, not 3"},
      {"abcd", 256, ""},
      {std::string(256, 'k'), 256, ""},
      {std::string(257, 'k'), 256, "the key must hold 4 to 256 bytes, not 257"},
      {std::string(4096, 'k'), 0, ""},
      {std::string("ab\0cdef", 7), 0, "the key holds a NUL byte, where the library would end it"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> problem = KeyProblem(c.key, c.longest);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.key.size() << " bytes";
  }
}

// The plan covers the top level of the source only, which leaves out sub/Deep.bas. Extensions are
// compared with their case: "Notes.BAS" is copied like any other file.
TEST_F(KroctlProjectFiles, PlansWhatTheLibraryMakesOfEachFileOfTheSource) {
  write("Main.bas", "PRINT 1\n");
  write("Cell.bas", "PRINT 2\n");
  write("Notes.BAS", "not a program source\n");
  // std::filesystem regards ".bas" as a name without an extension, so a plan built on
  // path::extension would copy this file instead of encrypting it.
  write(".bas", "a program source: its extension runs from its one dot\n");
  write("demo.kroprj", "<Project/>\n");
  write("KroCfg.xml", "<Config/>\n");
  write("sub/Deep.bas", "skipped with its directory\n");
  const std::string source = root_.string();
  using P = PlannedFile;
  // The sizes are compared first because std::equal with three iterators assumes that the second
  // range is at least as long as the first.
  const auto same = [](const std::vector<P>& a, const std::vector<P>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const P& x, const P& y) {
             return x.source == y.source && x.target == y.target && x.outcome == y.outcome;
           });
  };
  // The order is by byte value: the dot first, then capitals, then small letters, which puts
  // "demo.kroprj" last. The project file takes the name passed as the third argument, whatever it
  // was called in the source.
  const std::vector<P> every = {{".bas", ".enc", Outcome::kEncrypted},
                                {"Cell.bas", "Cell.enc", Outcome::kEncrypted},
                                {"KroCfg.xml", "KroCfg.xml", Outcome::kCopied},
                                {"Main.bas", "Main.enc", Outcome::kEncrypted},
                                {"Notes.BAS", "Notes.BAS", Outcome::kCopied},
                                {"demo.kroprj", "shipped.kroprj", Outcome::kProjectFile}};
  EXPECT_TRUE(same(PlanEncryption(source, SelectPrograms({}, false), "shipped.kroprj"), every));
  // With one program named, the other sources keep their names and are copied as they are.
  const std::vector<P> cell = {{".bas", ".bas", Outcome::kCopied},
                               {"Cell.bas", "Cell.enc", Outcome::kEncrypted},
                               {"KroCfg.xml", "KroCfg.xml", Outcome::kCopied},
                               {"Main.bas", "Main.bas", Outcome::kCopied},
                               {"Notes.BAS", "Notes.BAS", Outcome::kCopied},
                               {"demo.kroprj", "demo.kroprj", Outcome::kProjectFile}};
  const std::vector<P> plan = PlanEncryption(source, SelectPrograms({"Cell.bas"}, false), "demo.kroprj");
  EXPECT_TRUE(same(plan, cell));
  // Index 3 is Main.bas in the sorted plan. Under --none it is copied, although it is a program
  // source.
  EXPECT_EQ(PlanEncryption(source, SelectPrograms({}, true), "demo.kroprj")[3].outcome, Outcome::kCopied);
  EXPECT_TRUE(PlanEncryption((root_ / "missing").string(), SelectPrograms({}, false), "x.kroprj").empty());

  // Named programs that the source does not hold as a program source at its top.
  EXPECT_EQ(UnmatchedPrograms(plan, SelectPrograms({"Cell.bas", "Deep.bas", "Nope.bas"}, false)),
            (std::vector<std::string>{"Deep.bas", "Nope.bas"}));
  // Selecting every program names none, so there is nothing that could go unmatched. In the check
  // above, Deep.bas exists but lies in a subdirectory and therefore counts as unmatched.
  EXPECT_TRUE(UnmatchedPrograms(plan, SelectPrograms({}, false)).empty());
}

// MarkOutcomes works backwards, from a file found in the destination through the plan's targets to
// the source it came from. The destination files here are made up from a name, a size and a
// digest; only the source files exist on disk.
TEST_F(KroctlProjectFiles, MarksWhatBecameOfEachFileOfTheDestination) {
  const std::string copiedEnc = "an encrypted file that SRC held already";
  write("Main.bas", "PRINT 1\n");
  write("Main.enc", copiedEnc);
  write("Cell.bas", "PRINT 2\n");
  write("a.kroprj", "<Project/>\n");
  const std::string source = root_.string();
  const std::vector<PlannedFile> plan = PlanEncryption(source, SelectPrograms({}, false), "shipped.kroprj");
  const auto programs = ListedPrograms(
      "<Project Encryption=\"1\"><Programs><Program Name=\"Cell.bas\" EncyptionCRC=\"1A2B3C4D\"/>"
      "<Program Name=\"Main.bas\" EncyptionCRC=\"5E6F7A8B\"/></Programs></Project>");
  ASSERT_TRUE(programs.has_value());
  // An encrypted file takes its digest from the project entry of its source, so Cell.enc gets the
  // value listed for Cell.bas. Main.bas in the destination is marked as kept even though the
  // source holds the same file, because the plan turns that file into Main.enc and has no target
  // called Main.bas. A path such as "old/Cell.enc" matches no target either.
  const struct {
    LocalFile file;
    Outcome outcome;
    const char* source;
    const char* digest;
  } cases[] = {
      {{"Cell.enc", 40, Md5Of("sealed")}, Outcome::kEncrypted, "Cell.bas", "1A2B3C4D"},
      // Main.bas and the copied Main.enc both lead to Main.enc: the content tells.
      {{"Main.enc", copiedEnc.size(), Md5Of(copiedEnc)}, Outcome::kCopied, "Main.enc", ""},
      {{"Main.enc", 40, Md5Of("sealed")}, Outcome::kEncrypted, "Main.bas", "5E6F7A8B"},
      {{"shipped.kroprj", 90, Md5Of("x")}, Outcome::kProjectFile, "a.kroprj", ""},
      {{"Main.bas", 8, Md5Of("PRINT 1\n")}, Outcome::kKept, "", ""},  // a plain source left from before
      {{"old/Cell.enc", 40, Md5Of("sealed")}, Outcome::kKept, "", ""},
  };
  for (const auto& c : cases) {
    // One file is passed at a time, so marked[0] belongs to this case.
    const std::vector<CopiedFile> marked = MarkOutcomes({c.file}, plan, source, programs);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].outcome, c.outcome) << c.file.name;
    EXPECT_EQ(marked[0].source, c.source) << c.file.name;
    EXPECT_EQ(marked[0].digest, c.digest) << c.file.name;
    EXPECT_EQ(marked[0].file.md5, c.file.md5) << c.file.name;
  }
  // Without the project file's entries an encrypted file has no digest; of several project
  // files the one that became the copy's is not told.
  EXPECT_EQ(MarkOutcomes({{"Cell.enc", 40, Md5Of("sealed")}}, plan, source, std::nullopt)[0].digest, "");
  // The plan is made again after this write, so that it holds two project files with the same
  // target, shipped.kroprj. The outcome is still clear, but the source is left empty.
  write("b.kroprj", "<Project/>\n");
  const std::vector<CopiedFile> two = MarkOutcomes(
      {{"shipped.kroprj", 90, Md5Of("x")}}, PlanEncryption(source, SelectPrograms({}, false), "shipped.kroprj"),
      source, programs);
  EXPECT_EQ(two[0].outcome, Outcome::kProjectFile);
  EXPECT_EQ(two[0].source, "");

  const std::string md5 = Md5Of("sealed");
  // The word "from" and the source appear for encrypted files and for the project file, not for a
  // copied or kept one. The digest is added only when there is one, as the line for Spare.enc
  // shows.
  const struct {
    CopiedFile file;
    std::string line;
  } lines[] = {
      {{{"Cell.enc", 40, md5}, Outcome::kEncrypted, "Cell.bas", "1A2B3C4D"},
       "encrypt project Cell.enc 40 bytes md5 " + md5 + " encrypted from Cell.bas digest 1A2B3C4D"},
      {{{"Spare.enc", 40, md5}, Outcome::kEncrypted, "Spare.bas", ""},
       "encrypt project Spare.enc 40 bytes md5 " + md5 + " encrypted from Spare.bas"},
      {{{"KroCfg.xml", 40, md5}, Outcome::kCopied, "KroCfg.xml", ""},
       "encrypt project KroCfg.xml 40 bytes md5 " + md5 + " copied"},
      {{{"shipped.kroprj", 40, md5}, Outcome::kProjectFile, "demo.kroprj", ""},
       "encrypt project shipped.kroprj 40 bytes md5 " + md5 + " project-file from demo.kroprj"},
      {{{"old/x.bas", 40, md5}, Outcome::kKept, "", ""}, "encrypt project old/x.bas 40 bytes md5 " + md5 + " kept"},
  };
  for (const auto& c : lines) EXPECT_EQ(OutcomeLine("encrypt project", c.file), c.line);
}

// One colon separates a port, and several without brackets make the whole text an address:
// "fe80::1:8001" has no port. Brackets settle the question and are removed from the host. An empty
// port means that none was named.
TEST(KroctlHosts, SplitsAHostFromItsPortOnlyWhereAColonCanMeanOne) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", ""},
      {"127.0.0.1:8001", "127.0.0.1", "8001"},
      {"cell-3.line.example", "cell-3.line.example", ""},
      {"cell-3:65535", "cell-3", "65535"},
      {"::1", "::1", ""},  // an IPv6 address without brackets names no port
      {"fe80::1:8001", "fe80::1:8001", ""},
      {"[::1]", "::1", ""},
      {"[::1]:8001", "::1", "8001"},
  };
  for (const auto& c : cases) {
    const HostPort parsed = ParseHostPort(c.text, "--host");
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
  }
  // "host:" is refused although "host" alone is fine: once a colon announces a port, there has to
  // be one. After a closing bracket only a colon and a port may follow.
  for (const char* bad : {"", ":8001", "[]:8001", "host:", "host:0", "host:65536", "host:80x", "[::1", "[::1]8001"})
    EXPECT_THROW(ParseHostPort(bad, "--host"), UsageError) << bad;
}

TEST(KroctlHosts, ReadsOneEntryALineWithoutBlanksOrComments) {
  const std::vector<HostsFileEntry> entries =
      HostsFileEntries("# the cell\n127.0.0.1:8001\n\n  cell-2:8002  # spare\r\n\t\n#cell-3:8003\n[::1]:8004");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 2u);
  EXPECT_EQ(entries[0].text, "127.0.0.1:8001");
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[1].text, "cell-2:8002");
  EXPECT_EQ(entries[2].line, 7u);
  EXPECT_EQ(entries[2].text, "[::1]:8004");
  EXPECT_TRUE(HostsFileEntries("").empty());
  EXPECT_TRUE(HostsFileEntries("\n# nothing but comments\n   \n").empty());
}

// An IPv6 host gets its brackets back, so ParseHostPort can split the label again; without them
// "::1:8001" would read as one address. Endpoint::label uses this form in kroctl's messages.
TEST(KroctlHosts, NamesAControllerAsItsHostAndPort) {
  EXPECT_EQ(EndpointLabel("127.0.0.1", "8001"), "127.0.0.1:8001");
  EXPECT_EQ(EndpointLabel("::1", "8001"), "[::1]:8001");
}

TEST(KroctlHosts, TurnsSecondsIntoADeadlineTheLibraryTakes) {
  const struct {
    double seconds;
    std::uint32_t milliseconds;
  } cases[] = {
      {0.5, 500},  {10, 10000},  {0.0001, 1},  // never 0, which the library reads as its default
      {0.0015, 2}, {1e12, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(DeadlineMilliseconds(c.seconds), c.milliseconds) << c.seconds;
}

// What a stream has received, read back from the temporary file behind it.
std::string Written(std::FILE* stream) {
  // C allows a read to follow a write on the same stream only after a flush or a seek, and the
  // rewind then brings the read to the first byte.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char piece[256];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stream)) > 0;) text.append(piece, n);
  std::fseek(stream, 0, SEEK_END);  // a write may follow the read only after a seek
  return text;
}

// In text the controller's name is put before each line, and in JSON it becomes the first member,
// "host". An empty object has to come out without a stray comma behind it.
TEST(KroctlOutput, NamesItsControllerOnEveryLineAndInEveryObject) {
  std::mutex streams;
  std::FILE* text = std::tmpfile();
  std::FILE* json = std::tmpfile();
  ASSERT_NE(text, nullptr);
  ASSERT_NE(json, nullptr);
  {
    // The output ends with this block, and no flush is called, so its lines have to be in the file
    // by the time it is destroyed. The JSON output below relies on the same.
    Output out(text, false, "127.0.0.1:8001", streams);
    out.field("state", "1");
    out.line("alive");
  }
  {
    Output out(json, true, "[::1]:8002", streams);
    out.object(Json::Object({{"alive", true}}));
    out.object(Json::Object({}));
  }
  EXPECT_EQ(Written(text), "127.0.0.1:8001 state: 1\n127.0.0.1:8001 alive\n");
  EXPECT_EQ(Written(json), "{\"host\":\"[::1]:8002\",\"alive\":true}\n{\"host\":\"[::1]:8002\"}\n");
  std::fclose(text);
  std::fclose(json);
}

// The order of the flushes decides the order in the file, not the order of the calls: "two" was
// written between "one" and "three" but comes first, and the lines of one controller stay
// together.
TEST(KroctlOutput, HoldsAControllersLinesUntilItsCommandIsOver) {
  std::mutex streams;
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Output first(stream, false, "a:1", streams);
  Output second(stream, false, "b:2", streams);
  first.line("one");
  second.line("two");
  first.line("three");
  EXPECT_EQ(Written(stream), "");
  // wroteResult tells that a result was given, even while it is still held back and the stream is
  // empty.
  EXPECT_TRUE(second.wroteResult());
  second.flush();
  first.flush();
  EXPECT_EQ(Written(stream), "b:2 two\na:1 one\na:1 three\n");
  std::fclose(stream);
}

TEST(KroctlOutput, WritesAtOnceAndAsItIsOnARunOnOneController) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Without a name and a shared mutex the output serves a single controller. The line is read back
  // while `out` is still alive and was not flushed, which shows that nothing is held, and the
  // object has no "host" member.
  Output out(stream, true);
  EXPECT_FALSE(out.wroteResult());
  out.object(Json::Object({{"alive", true}}));
  EXPECT_TRUE(out.wroteResult());
  EXPECT_EQ(Written(stream), "{\"alive\":true}\n");
  std::fclose(stream);
}

}  // namespace
}  // namespace kro::cli
