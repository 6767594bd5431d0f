// The controller's pieces without sockets: number formats, global variables, axes, the file
// store's name rules, receipts and project storage, and the free commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "axes.h"
#include "comma_locale.h"
#include "file_store.h"
#include "free_commands.h"
#include "globals.h"
#include "raw_client.h"
#include "test_machine.h"
#include "wire_format.h"

namespace kro::sim::testing {
namespace {

// Each text is checked in both directions: FormatNumber must produce exactly it, and ParseNumber
// must turn it back into an equal double, so no precision is lost between the two.
TEST(WireFormat, NumbersAreClassicAndExact) {
  // A comma-decimal process locale must not leak into the wire.
  const kro::testing::CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  // The table fixes where the notation changes: fifteen nines stay plain digits, while 1e15 takes
  // an exponent. One third needs sixteen digits to come back as the same double. Negative zero
  // loses its sign in the text, and the way back still passes because 0 and -0.0 compare equal.
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"}, {-0.0, "0"}, {3, "3"}, {-12, "-12"}, {12.5, "12.5"}, {0.1, "0.1"},
               {1.0 / 3, "0.3333333333333333"}, {1e15, "1e+15"}, {999999999999999, "999999999999999"},
               {1e300, "1e+300"}, {std::numeric_limits<double>::infinity(), "inf"},
               {-std::numeric_limits<double>::infinity(), "-inf"}, {std::nan(""), "nan"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.value), c.text);
    double back = 0;
    ASSERT_TRUE(ParseNumber(c.text, back)) << c.text;
    // NaN is unequal even to itself, so for it only the successful parse can be checked.
    if (!std::isnan(c.value)) {
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
}

// A number must fill its field from first to last character: a blank on either side, a decimal
// comma or an exponent without digits refuses it. One leading sign is accepted, two are not. "inf"
// may be spelled out, but "1e999", which overflows a double, is refused and not turned into
// infinity.
TEST(WireFormat, ParsingTakesWholeFieldsOnly) {
  double d = 0;
  std::int64_t i = 0;
  for (const char* good : {"1.5", "-2", "+3", "3e2", ".5", "nan", "-nan", "inf", "-infinity"}) {
    EXPECT_TRUE(ParseNumber(good, d)) << good;
  }
  for (const char* bad : {"", " 1", "1 ", "1,5", "++1", "1e", "abc", "1e999", "+"}) {
    EXPECT_FALSE(ParseNumber(bad, d)) << bad;
  }
  EXPECT_TRUE(ParseInteger("-42", i));
  EXPECT_EQ(i, -42);
  // Twenty nines exceed the 64-bit range, whose top is about 9.2e18, and must be refused, not
  // wrapped or clamped.
  for (const char* bad : {"", "-", "1.0", "12a", "99999999999999999999", " 1"}) {
    EXPECT_FALSE(ParseInteger(bad, i)) << bad;
  }
  // Digest text is 32 hexadecimal digits in lower case. The second text differs only in case, the
  // third is one digit short.
  EXPECT_TRUE(IsDigestText("d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_FALSE(IsDigestText("D41D8CD98F00B204E9800998ECF8427E"));
  EXPECT_FALSE(IsDigestText("d41d8cd98f00b204e9800998ecf8427"));
}

TEST(Globals, EachTypeKeepsItsOwnValuesInItsOwnForm) {
  Globals globals;
  using Views = std::vector<std::string_view>;
  std::vector<std::string> texts;
  // The arguments are type, first index and values, so these land at 10 to 12. The read starts one
  // earlier to show that index 9 is untouched. "3e2" comes back as "300" because the number is
  // kept, not its text.
  ASSERT_EQ(globals.write(0, 10, Views{"1.5", "-2", "3e2"}), kOk);
  ASSERT_EQ(globals.read(0, 9, 4, texts), kOk);
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "1.5", "-2", "300"}));
  EXPECT_EQ(globals.vr(11), -2) << "type 0 is the programs' VR";
  // Type 2 takes -1 and gives it back modulo 256, as 255. Type 3 does the reverse below: 255 is
  // accepted and reads as -1.
  ASSERT_EQ(globals.write(2, 0, Views{"255", "-1", "7"}), kOk);
  ASSERT_EQ(globals.read(2, 0, 3, texts), kOk);
  EXPECT_EQ(texts, (std::vector<std::string>{"255", "255", "7"})) << "type 2 reads unsigned";
  ASSERT_EQ(globals.write(3, 0, Views{"255", "-128"}), kOk);
  ASSERT_EQ(globals.read(3, 0, 2, texts), kOk);
  EXPECT_EQ(texts, (std::vector<std::string>{"-1", "-128"})) << "type 3 reads signed";
  // Index 10 was written as 1.5 in type 0, so a zero here shows that type 1 has storage of its
  // own.
  ASSERT_EQ(globals.read(1, 10, 1, texts), kOk);
  EXPECT_EQ(texts, std::vector<std::string>{"0"}) << "types do not share values";
}

TEST(Globals, RefusesBadRunsAndValuesWithoutWritingAnything) {
  Globals globals;
  using Views = std::vector<std::string_view>;
  std::vector<std::string> texts;
  EXPECT_EQ(globals.read(6, 0, 1, texts), kBadArgument);
  EXPECT_EQ(globals.read(-1, 0, 1, texts), kBadArgument);
  EXPECT_EQ(globals.read(0, -1, 1, texts), kBadArgument);
  // The run starts at the last index and is one value too long. The next line marks the edge: an
  // empty run starting just past the end is still in range.
  EXPECT_EQ(globals.read(0, Globals::kSize - 1, 2, texts), kBadArgument);
  EXPECT_EQ(globals.read(0, Globals::kSize, 0, texts), kOk);
  // In these three writes the first value is good and the second is not. The whole run therefore
  // has to be checked before anything is stored, which the zeros read at the end confirm.
  EXPECT_EQ(globals.write(0, 0, Views{"1", "x"}), kBadArgument);
  EXPECT_EQ(globals.write(2, 0, Views{"1", "256"}), kBadArgument);
  EXPECT_EQ(globals.write(2, 0, Views{"1", "1.5"}), kBadArgument);
  EXPECT_EQ(globals.vr(0), 0);
  ASSERT_EQ(globals.read(2, 0, 1, texts), kOk);
  EXPECT_EQ(texts, std::vector<std::string>{"0"});
}

TEST(Globals, InitialValuesComeBack) {
  Globals globals;
  globals.setVr(1, 5);
  globals.saveInitial();
  globals.setVr(1, 9);
  globals.setVr(2, 9);
  // The restore covers the whole saved state: VR 2 was set only after the save, so it goes back to
  // 0 as well.
  globals.restoreInitial();
  EXPECT_EQ(globals.vr(1), 5);
  EXPECT_EQ(globals.vr(2), 0);
}

// Speeds are in units per second and advance() takes milliseconds. At 200 for 250 ms the axis
// covers 50 units of its move to -100. Feedback lags by 200 x 0.005 = 1 unit and stands at -49.
TEST(Axes, MoveAtSpeedWithTrailingFeedback) {
  Axes axes(2);
  axes.setSpeed(0, 200);
  axes.startMove(0, -100);
  axes.advance(250);
  EXPECT_EQ(axes.commandPosition(0), -50);
  EXPECT_EQ(axes.feedbackPosition(0), -49) << "feedback trails by speed x 5 ms";
  EXPECT_FALSE(axes.idle(0));
  EXPECT_TRUE(axes.idle(1));
  axes.setSpeed(0, 100);  // the rest of the move at the new speed
  // 100 ms at 100 units per second add 10 units, from -50 to -60.
  axes.advance(100);
  EXPECT_EQ(axes.commandPosition(0), -60);
  // Only 40 units remain, though the time would cover 100: the command stops at the target without
  // overshoot, and feedback closes its lag in the time left over.
  axes.advance(1000);
  EXPECT_EQ(axes.commandPosition(0), -100);
  EXPECT_EQ(axes.feedbackPosition(0), -100);
  EXPECT_TRUE(axes.idle(0));
  axes.startMove(1, 1);
  axes.advance(0.001);
  EXPECT_EQ(axes.feedbackPosition(1), 0) << "the lag never reaches behind the start";
  // Stopping in mid-move also brings command and feedback together, so no lag remains on a
  // standing axis.
  axes.stopAll();
  EXPECT_FALSE(axes.anyMoving());
  EXPECT_EQ(axes.commandPosition(1), axes.feedbackPosition(1));
  axes.reset();
  EXPECT_EQ(axes.commandPosition(0), 0);
  EXPECT_EQ(axes.speed(0), Axes::kDefaultSpeed);
}

TEST(FileStore, NamesStayInsideTheStore) {
  // Two dots are harmless inside a longer component, as in "x..y"; the refused names have ".." as
  // a whole component. A leading dot is fine too, unless it begins the store's own ".kro-sim-"
  // prefix, which is refused at any depth.
  for (const char* good : {"main.bas", "lib/util.bas", "a b.txt", "x..y", ".hidden"}) {
    EXPECT_TRUE(FileStore::IsValidName(good)) << good;
  }
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", "./a", "a//b", "a/", "C:x", "a\\b",
                          "a|b", "tab\there", ".kro-sim-incoming-1", "d/.kro-sim-x"}) {
    EXPECT_FALSE(FileStore::IsValidName(bad)) << bad;
  }
  EXPECT_FALSE(FileStore::IsValidName(std::string(300, 'a')));
  // The length is passed explicitly because a plain literal would end at the NUL, and the valid
  // name "a" would be tested instead.
  EXPECT_FALSE(FileStore::IsValidName(std::string("a\0b", 3)));
}

// The directory name depends on the process id alone, so all tests of one process use the same
// path in turn. Clearing it before and after each test keeps them independent. The directory is
// not created here; a test hands the path to FileStore as it is.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kro-sim-store-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(StoreTest, ReceiptsReplaceFilesOnlyWhenCommitted) {
  FileStore store(dir);
  {
    auto receipt = store.receive("sub/a.txt");
    ASSERT_NE(receipt, nullptr);
    receipt->write("abc", 3);
    // The digest can be asked for before the commit, so a receiver can compare it first and drop
    // the receipt on a mismatch.
    EXPECT_EQ(receipt->digest(), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(receipt->commit());
  }
  EXPECT_EQ(store.read("sub/a.txt"), "abc");
  {
    // This receipt is destroyed at the end of the block without a commit, which must discard its
    // bytes and its working file.
    auto dropped = store.receive("sub/a.txt");
    dropped->write("zzzz", 4);
  }
  EXPECT_EQ(store.read("sub/a.txt"), "abc") << "an uncommitted receipt changes nothing";
  EXPECT_EQ(store.receive("../escape"), nullptr);
  const auto entries = store.list();
  ASSERT_EQ(entries.size(), 1u) << "no working file is left behind";
  EXPECT_EQ(entries[0].name, "sub/a.txt");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(store.digest("sub/a.txt"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(store.read("sub").has_value()) << "a directory is no file";
  EXPECT_FALSE(store.size("missing").has_value());
}

using Files = std::vector<std::pair<std::string, std::string>>;

// Stores `files` as the project; the draft's commit result.
bool StoreProject(FileStore& store, const Files& files) {
  // Any early return destroys the draft uncommitted, so a false result from here covers a refused
  // file as well as a refused commit.
  auto draft = store.draftProject();
  if (!draft) return false;
  for (const auto& [name, content] : files) {
    if (!draft->add(name, content)) return false;
  }
  return draft->commit();
}

// The store's order is kept, and callers compare it with lists in byte order of the names:
// "Other.KROPRJ" comes before "main.bas" because capitals sort first.
std::vector<std::string> ProjectNames(const FileStore& store) {
  std::vector<std::string> names;
  for (const FileStore::Entry& entry : store.projectFiles()) names.push_back(entry.name);
  return names;
}

TEST_F(StoreTest, AProjectIsStoredAndReplacedWhole) {
  FileStore store(dir);
  EXPECT_EQ(store.projectFile(), std::nullopt);
  EXPECT_TRUE(store.projectFiles().empty());
  // Names are given relative to the project and come back under "project/". The two-byte content
  // starts with a NUL, so it also shows that contents are handled as binary.
  ASSERT_TRUE(StoreProject(store, {{"demo.kroprj", "<project/>"}, {"main.bas", "PRINT 1\n"},
                                   {"lib/util.bas", "x = 1\n"}, {"secret.enc", std::string("\0\xff", 2)}}));
  EXPECT_EQ(store.projectFile(), "project/demo.kroprj");
  EXPECT_EQ(ProjectNames(store), (std::vector<std::string>{"project/demo.kroprj", "project/lib/util.bas",
                                                           "project/main.bas", "project/secret.enc"}));
  EXPECT_EQ(store.read("project/secret.enc"), std::string("\0\xff", 2));
  EXPECT_EQ(store.list().size(), 4u) << "project files are stored files like any other";

  // The project file is recognised by its extension in either case, and its name may differ from
  // the one it replaces.
  ASSERT_TRUE(StoreProject(store, {{"Other.KROPRJ", "<project/>"}, {"main.bas", "PRINT 2\n"}}));
  EXPECT_EQ(store.projectFile(), "project/Other.KROPRJ");
  EXPECT_EQ(ProjectNames(store), (std::vector<std::string>{"project/Other.KROPRJ", "project/main.bas"}))
      << "nothing of the old project is left";
  EXPECT_EQ(store.read("project/main.bas"), "PRINT 2\n");
  EXPECT_TRUE(WorkingEntries(dir).empty()) << "the replaced project is removed";
}

// A project needs exactly one .kroprj file at its top level. Each refused set carries a different
// main.bas, so a partial replacement would show up in the content and not only in the names.
TEST_F(StoreTest, AProjectThatCannotBeStoredChangesNothing) {
  FileStore store(dir);
  ASSERT_TRUE(StoreProject(store, {{"demo.kroprj", "<project/>"}, {"main.bas", "PRINT 1\n"}}));
  const std::vector<std::string> before = ProjectNames(store);
  const struct {
    const char* why;
    Files files;
  } refused[] = {
      {"no project file", {{"main.bas", "PRINT 9\n"}}},
      {"two project files", {{"a.kroprj", ""}, {"b.kroprj", ""}, {"main.bas", "PRINT 9\n"}}},
      {"a project file below the top only", {{"sub/a.kroprj", ""}, {"main.bas", "PRINT 9\n"}}},
  };
  for (const auto& test : refused) {
    EXPECT_FALSE(StoreProject(store, test.files)) << test.why;
    EXPECT_EQ(ProjectNames(store), before) << test.why;
    EXPECT_EQ(store.read("project/main.bas"), "PRINT 1\n") << test.why;
  }
  {
    auto draft = store.draftProject();
    ASSERT_NE(draft, nullptr);
    // Both ways into a draft, add() and receive(), must apply the same name rules.
    for (const char* bad : {"../escape.bas", "/abs.bas", "a//b", ".kro-sim-x"}) {
      EXPECT_FALSE(draft->add(bad, "x")) << bad;
      EXPECT_EQ(draft->receive(bad), nullptr) << bad;
    }
    // With a valid project file the draft could be committed, so dropping it is the only reason
    // the stored project stays as it was.
    ASSERT_TRUE(draft->add("new.kroprj", ""));
    EXPECT_EQ(store.list().size(), before.size()) << "a draft's files are not stored files until committed";
  }  // dropped without commit
  EXPECT_EQ(ProjectNames(store), before);
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "escape.bas"));
  EXPECT_TRUE(WorkingEntries(dir).empty()) << "a dropped draft leaves nothing behind";
}

TEST_F(StoreTest, ProjectFilesArriveLikeAnyOtherFile) {
  FileStore store(dir);
  auto draft = store.draftProject();
  ASSERT_NE(draft, nullptr);
  ASSERT_TRUE(draft->add("demo.kroprj", "<project/>"));
  {
    auto receipt = draft->receive("src/main.bas");
    ASSERT_NE(receipt, nullptr);
    receipt->write("abc", 3);
    EXPECT_EQ(receipt->digest(), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(receipt->commit());
  }
  {
    // The bytes are written but this receipt is never committed, so the draft's own commit must
    // leave the file out.
    auto mismatched = draft->receive("src/other.bas");
    mismatched->write("zzz", 3);
  }  // never committed: not part of the project
  ASSERT_TRUE(draft->commit());
  // The second commit must fail and also leave the project just stored intact, as the next checks
  // show.
  EXPECT_FALSE(draft->commit()) << "a draft is committed once";
  EXPECT_EQ(ProjectNames(store), (std::vector<std::string>{"project/demo.kroprj", "project/src/main.bas"}));
  EXPECT_EQ(store.read("project/src/main.bas"), "abc");
}

TEST_F(StoreTest, DraftsOfAKilledSimulatorAreRemovedAtStart) {
  // The leftovers, one directory tree and one plain file, have to exist before the store is
  // constructed, since its constructor does the clearing.
  std::filesystem::create_directories(dir / ".kro-sim-project-7" / "lib");
  std::ofstream(dir / ".kro-sim-project-7" / "lib" / "a.bas") << "x";
  std::ofstream(dir / ".kro-sim-incoming-3") << "y";
  FileStore store(dir);
  EXPECT_TRUE(WorkingEntries(dir).empty());
}

TEST_F(StoreTest, AListingSeesOneProjectWhileAnotherReplacesIt) {
  FileStore store(dir);
  const Files first = {{"a.kroprj", ""}, {"one.bas", "1"}, {"two.bas", "2"}};
  const Files second = {{"b.kroprj", ""}, {"lib/three.bas", "3"}};
  const std::vector<std::string> firstNames = {"project/a.kroprj", "project/one.bas", "project/two.bas"};
  const std::vector<std::string> secondNames = {"project/b.kroprj", "project/lib/three.bas"};
  ASSERT_TRUE(StoreProject(store, first));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Even rounds store the second project and odd rounds the first. The last round is 99, so the
    // first project is the one left at the end.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(StoreProject(store, i % 2 == 0 ? second : first));
    done = true;
  });
  int listings = 0;
  // The second condition guarantees at least one listing even when the writer finishes before this
  // loop begins.
  while (!done || listings == 0) {
    const std::vector<std::string> names = ProjectNames(store);
    ++listings;
    if (names != firstNames && names != secondNames) {
      ADD_FAILURE() << "listing " << listings << " is a mix of two projects, or none (" << names.size() << " files)";
      // Leaving the loop, not the test, still reaches the join below; destroying a thread that has
      // not been joined would end the process.
      break;
    }
  }
  writer.join();
  EXPECT_EQ(ProjectNames(store), firstNames);
}

// The machine is declared before the context because members are initialised in that order and the
// context is built from it. The lookup knows a single program variable, count of main, with the
// value 3.
struct FreeCommandFixture {
  TestMachine machine;
  FreeCommandContext context{machine,
                             [](std::string_view program, std::string_view variable) -> std::optional<double> {
                               if (program == "main" && variable == "count") return 3.0;
                               return std::nullopt;
                             },
                             "9.9.9"};
  Code run(const char* text, std::string& answer) { return RunFreeCommand(text, context, answer); }
};

// The cases share one machine and depend on their order: "?VR(3)" reads what the assignment before
// it wrote, 1.5 + 1 = 2.5. MOVEABS finds axis 0 busy because MOVE has started it and nothing here
// advances time, which is also why the axis is still not idle at the end.
TEST(FreeCommands, ReadWriteMoveAndQuery) {
  FreeCommandFixture f;
  f.machine.vrs[2] = 1.5;
  const struct {
    const char* text;
    Code code;
    const char* answer;
  } cases[] = {
      {"?VR(2) * 2", kOk, "3"},
      {"PRINT VR(2); \"/\"; 1", kOk, "1.5/1"},
      {"  ?1+1  ", kOk, "2"},
      {"VR(3) = VR(2) + 1", kOk, ""},
      {"?VR(3)", kOk, "2.5"},
      {"SPEED 0, 10", kOk, ""},
      {"MOVE 0, 5", kOk, ""},
      {"MOVEABS 0, 1", kAxisBusy, ""},
      {"?IDLE(0)", kOk, "0"},
      {"?DPOS(1)", kOk, "0"},
      {"VAR main count", kOk, "3"},
      {"VAR main other", kNotFound, ""},
      {"VAR main", kBadArgument, ""},
      {"VERSION", kOk, "9.9.9"},
      {"FOO 1", kUnknownCommand, ""},
      {"", kUnknownCommand, ""},
      {"x = 1", kUnknownCommand, ""},
      {"?", kBadArgument, ""},
      {"?1 +", kBadArgument, ""},
      {"?count", kBadArgument, ""},
      {"?VR(99)", kBadArgument, ""},
      {"SPEED 0, -1", kBadArgument, ""},
      {"MOVE 7, 1", kBadArgument, ""},
  };
  for (const auto& c : cases) {
    // The answer starts out non-empty, so a command that succeeds without output must clear it.
    // After a refusal its content is not checked.
    std::string answer = "unchanged";
    EXPECT_EQ(f.run(c.text, answer), c.code) << c.text;
    if (c.code == kOk) {
      EXPECT_EQ(answer, c.answer) << c.text;
    }
  }
  EXPECT_EQ(f.machine.vrs[3], 2.5);
  EXPECT_FALSE(f.machine.axes.idle(0));
}

TEST(FreeCommands, VariableReferences) {
  FreeCommandFixture f;
  f.machine.vrs[4] = 8;
  double value = 0;
  EXPECT_EQ(ReadReference("VR(4)", f.context, value), kOk);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(ReadReference("main:count", f.context, value), kOk);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(ReadReference("MPOS(1)", f.context, value), kOk);
  EXPECT_EQ(ReadReference("other:count", f.context, value), kNotFound);
  // An index out of range counts as not found in a reference, whereas the free command "?VR(99)"
  // above answers a bad argument. Text that is no reference at all, such as an open bracket or a
  // string, is a bad argument here too.
  EXPECT_EQ(ReadReference("VR(40)", f.context, value), kNotFound);
  EXPECT_EQ(ReadReference("VR(", f.context, value), kBadArgument);
  EXPECT_EQ(ReadReference("\"text\"", f.context, value), kBadArgument);
}

}  // namespace
}  // namespace kro::sim::testing
