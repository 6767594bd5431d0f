// Program management: what changes on the PC, and what is sent when connected.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

// Tests write this text to disk and compare it byte for byte after refused calls, so its
// indentation and line ends matter.
constexpr char kEmptyProject[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs/>\n</Project>\n";

// Expected project file once it holds programs: the self-closing Programs element becomes an open
// and close pair around the entries, which must each bring their own line end.
std::string WithEntries(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n" + entries +
         "  </Programs>\n</Project>\n";
}
// The attributes are pasted in as given, so a caller also fixes their order: TaskType comes before
// Name in the expected file.
std::string Entry(const std::string& attributes) { return "    <Program " + attributes + "/>\n"; }

// A project directory Demo with an empty project file.
struct DemoProject {
  DemoProject() {
    std::filesystem::create_directory(dir);
    WriteBytes(file, kEmptyProject);
  }
  // A missing file reads as a marker text, so that comparing with "" passes only for a file that
  // exists and is empty.
  std::string Read(const std::string& name) const { return ReadBytes(dir + "/" + name).value_or("<missing>"); }
  // Members are initialised in the order declared: dir is built from root and file from dir, and
  // the constructor body needs all three.
  TempDir root;
  std::string dir = root / "Demo";
  std::string file = dir + "/Demo.kroprj";
};

// The "DownFile" frames' names among the commands sent, in order.
Strings DownFileNames(const Strings& sent) {
  Strings names;
  for (const std::string& command : sent) {
    // The separator is part of the prefix, so a "DownFileUncheck|" command does not count as a
    // "DownFile" one.
    if (command.rfind("DownFile|", 0) == 0) names.push_back(Fields(command)[1]);
  }
  return names;
}

// The steps share one project and one program list, and each relies on what the earlier ones left
// behind. Moving a step changes the expected results after it.
TEST(ProgramManagement, OfflineTheProjectChangesOnThePCAlone) {
  DemoProject p;
  const char* dir = p.dir.c_str();
  ASSERT_EQ(KRO_PrgNew(dir, "Main.bas"), KRO_OK);
  EXPECT_EQ(p.Read("Main.bas"), "");
  EXPECT_EQ(KRO_PrgNew(dir, "Main.bas"), KRO_E_PROGRAM_EXISTS) << "the list holds it now";
  WriteBytes(p.dir + "/Main.bas", "PRINT 1\n");
  WriteBytes(p.dir + "/Main.xml", "<m/>");
  ASSERT_EQ(KRO_PrgCopy(dir, "Main.bas", "Copy.bas"), KRO_OK);
  EXPECT_EQ(p.Read("Copy.bas"), "PRINT 1\n");
  EXPECT_EQ(KRO_PrgCopy(dir, "Missing.bas", "X.bas"), KRO_E_PROJECT_MISSING);
  EXPECT_EQ(KRO_PrgCopy(dir, "Main.bas", "Copy.bas"), KRO_E_PROGRAM_EXISTS);
  // With the list empty, a refusal cannot come from finding the target name there. The source must
  // also keep its content, which the next read checks.
  ProcessLink().projectLists().programs.clear();  // as in a fresh process
  EXPECT_EQ(KRO_PrgCopy(dir, "Main.bas", "Main.bas"), KRO_E_PROGRAM_EXISTS) << "never onto itself";
  EXPECT_EQ(p.Read("Main.bas"), "PRINT 1\n");
  // Puts back the two names the earlier calls had added, for the operations that follow.
  ProcessLink().projectLists().programs = {"Main.bas", "Copy.bas"};
  ASSERT_EQ(KRO_SetPrgType(dir, "Main.bas", -1), KRO_OK);
  EXPECT_EQ(KRO_SetPrgType(dir, "Missing.bas", 1), KRO_E_PROJECT_MISSING);
  ASSERT_EQ(KRO_PrgRename(dir, "Main.bas", "Axis.bas"), KRO_OK);
  EXPECT_EQ(p.Read("Axis.bas"), "PRINT 1\n");
  EXPECT_EQ(p.Read("Axis.xml"), "<m/>") << "the companion follows";
  EXPECT_EQ(KRO_PrgRename(dir, "Axis.bas", "Copy.bas"), KRO_E_PROGRAM_EXISTS);
  EXPECT_EQ(KRO_PrgRename(dir, "Main.bas", "Other.bas"), KRO_E_PROJECT_MISSING);
  // The renamed program keeps its type of -1 but now stands after Copy.bas, although Main.bas was
  // added first.
  EXPECT_EQ(p.Read("Demo.kroprj"), WithEntries(Entry("TaskType=\"0\" Name=\"Copy.bas\"") +
                                               Entry("TaskType=\"-1\" Name=\"Axis.bas\"")));

  ASSERT_EQ(KRO_PrgDelete(dir, "Copy.bas"), KRO_OK);
  EXPECT_EQ(p.Read("Copy.bas"), "PRINT 1\n") << "the source stays on the disk";
  EXPECT_EQ(KRO_PrgDelete(dir, "Copy.bas"), KRO_E_PROJECT_MISSING) << "no longer in the list";
  EXPECT_EQ(p.Read("Demo.kroprj"), WithEntries(Entry("TaskType=\"-1\" Name=\"Axis.bas\"")));
  EXPECT_EQ(KRO_PrgNew((p.root / "Nowhere").c_str(), "A.bas"), KRO_E_FILE_UNREADABLE)
      << "no program file, so no entry either";
  // Here the directory exists and only its project file is lacking, which gives another result
  // than the missing directory above.
  EXPECT_EQ(KRO_PrgNew(p.root.str().c_str(), "A.bas"), KRO_E_PROJECT_FILE_NOT_FOUND);
}

// The second pass sets the lock while the state is still 2, so its expected result also shows that
// the lock takes precedence over the state.
TEST(ProgramManagement, StateTwoOrALockChangeNothing) {
  DemoProject p;
  WriteBytes(p.dir + "/Main.bas", "x");
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "state 2" : "locked");
    if (step == 0) HostSetsState('2');
    if (step == 1) ProcessLink().setLockFlag(1);
    const uint32_t refused = step == 0 ? KRO_E_NOT_CONNECTED : KRO_E_LOCKED;
    EXPECT_EQ(KRO_PrgNew(p.dir.c_str(), "New.bas"), refused);
    EXPECT_EQ(KRO_PrgCopy(p.dir.c_str(), "Main.bas", "C.bas"), refused);
    EXPECT_EQ(KRO_PrgRename(p.dir.c_str(), "Main.bas", "R.bas"), refused);
    EXPECT_EQ(KRO_PrgDelete(p.dir.c_str(), "Main.bas"), refused);
    EXPECT_EQ(KRO_SetPrgType(p.dir.c_str(), "Main.bas", 1), refused);
    EXPECT_EQ(Entries(p.dir), (std::set<std::string>{"Demo.kroprj", "Main.bas"}));
    EXPECT_EQ(p.Read("Demo.kroprj"), kEmptyProject);
  }
}

class ConnectedManagement : public LinkTest {
 protected:
  void SetUp() override {
    Connect(fake);
    // Every DownFile is taken; the codes of the next ones may be scripted.
    fake.on("DownFile", [this](const std::string& payload, FakeConnection& c) {
      // The third field gives the content length in hexadecimal, so "0000000A" means ten bytes.
      // They follow the frame unframed and must be consumed before the reply, or they would be
      // read as the start of the next command.
      c.readRaw(ParseHex(Fields(payload)[2]));
      std::lock_guard<std::mutex> hold(codesLock);
      std::string code = "00000000";
      // Each transfer uses up one scripted code, and once none are left every further one
      // succeeds. A test therefore scripts codes only up to the last one that matters.
      if (!codes.empty()) {
        code = codes.front();
        codes.erase(codes.begin());
      }
      c.reply("DownFile|" + code);
    });
  }
  // Replaces codes still waiting from an earlier step instead of adding to them.
  void NextDownFileCodes(Strings next) {
    std::lock_guard<std::mutex> hold(codesLock);
    codes = std::move(next);
  }
  // Covers everything sent since the connection, not just the last call, so expected lists grow
  // through a test.
  Strings SentNames() { return DownFileNames(SentSoFar(fake)); }

  DemoProject p;
  std::mutex codesLock;
  Strings codes;
};

TEST_F(ConnectedManagement, EachOperationSendsItsFilesInOrder) {
  const char* dir = p.dir.c_str();
  NextDownFileCodes({"A0000001"});  // the program's own send fails: not reported
  EXPECT_EQ(KRO_PrgNew(dir, "Main.bas"), KRO_OK);
  EXPECT_EQ(SentNames(), (Strings{"Main.bas", "Demo.kroprj"}));

  NextDownFileCodes({"00000000", "0000002A"});
  // The first code goes to Two.bas and the second to the project file, whose hexadecimal 2A comes
  // back as the number 42.
  EXPECT_EQ(KRO_PrgNew(dir, "Two.bas"), 0x2Au) << "the project file's send is returned";

  WriteBytes(p.dir + "/Main.bas", "PRINT 1\n");
  NextDownFileCodes({"A0000002"});
  // The project file is not sent after this failure, yet the copy is in the project on the PC: the
  // rename below finds it.
  EXPECT_EQ(KRO_PrgCopy(dir, "Main.bas", "Copy.bas"), 0xA0000002u) << "a copy stops at its first failed send";
  EXPECT_EQ(SentNames(), (Strings{"Main.bas", "Demo.kroprj", "Two.bas", "Demo.kroprj", "Copy.bas"}));

  // Without a companion its send fails on the PC side (no file) and is not reported.
  EXPECT_EQ(KRO_PrgRename(dir, "Copy.bas", "Moved.bas"), KRO_OK);
  EXPECT_EQ(KRO_SetPrgType(dir, "Moved.bas", 7), KRO_OK);
  EXPECT_EQ(KRO_PrgDelete(dir, "Two.bas"), KRO_OK);
  const Strings sent = SentNames();
  // Skips the five names already checked. The rename sends the program and the project file, while
  // the type change and the deletion send the project file alone.
  EXPECT_EQ(Strings(sent.begin() + 5, sent.end()), (Strings{"Moved.bas", "Demo.kroprj", "Demo.kroprj", "Demo.kroprj"}));
  EXPECT_EQ(p.Read("Demo.kroprj"),
            WithEntries(Entry("TaskType=\"0\" Name=\"Main.bas\"") + Entry("TaskType=\"7\" Name=\"Moved.bas\"")));
}

// The locale KRO_PrgNew leaves the process in is the user's; what goes on the wire afterwards
// is classic all the same. (The test sets the user's default locale through the environment,
// which only POSIX reads.)
#if !defined(_WIN32)
TEST_F(ConnectedManagement, NewLeavesTheUsersLocaleAndTheWireStaysClassic) {
  const CommaLocale comma;
  KRO_REQUIRE_COMMA_LOCALE(comma);
  const UserLocaleEnvironment user(kCommaLocale);
  // Starts from the classic locale, so that finding the comma locale after the call shows that the
  // call itself switched it.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(KRO_PrgNew(p.dir.c_str(), "Main.bas"), KRO_OK);
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), kCommaLocale);
  fake.reply("SetGlobalVars", "SetGlobalVars|00000000");
  const double value = 1.5;
  ASSERT_EQ(KRO_CtrlSetGlobalVars(0, 10, 1, &value), KRO_OK);
  // Formatting by the process locale would give "1,5" here; the wire needs the point.
  EXPECT_EQ(SentSoFar(fake).back(), "SetGlobalVars|0|10|1|1.5|");
}
#endif

}  // namespace
}  // namespace kro::testing
