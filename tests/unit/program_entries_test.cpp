// The program entries of a project file, with the program list kept in step, compared byte
// for byte after each change.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "project/program_entries.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

// Each test writes a project file into a temporary directory, runs the entry operations on it and
// compares the result codes, the whole file text and the program list in memory. Written and Entry
// build the expected text, so a test names just the entries it expects inside Programs. Adding,
// renaming and removing take both the list and the path, while setting a task type takes the path
// alone, because the list holds names and no types. On success the file is expected in one fixed
// layout whatever its layout was before; on failure both file and list must be as they were.
constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n";

// A project file as the entry operations write it, with these lines inside Programs.
std::string Written(const std::string& entries) {
  if (entries.empty()) return std::string(kHead) + "  <Programs/>\n</Project>\n";
  return std::string(kHead) + "  <Programs>\n" + entries + "  </Programs>\n</Project>\n";
}
// The attributes come as one string because their order is part of what the tests compare.
std::string Entry(const std::string& attributes) { return "    <Program " + attributes + "/>\n"; }

class ProgramEntries : public ::testing::Test {
 protected:
  void Write(const std::string& text) { WriteBytes(path, text); }
  // A file that is gone reads as a marker text, so a comparison fails with a readable message.
  std::string Read() { return ReadBytes(path).value_or("<missing>"); }
  Strings& List() { return lists.programs; }

  TempDir dir;
  // Built from dir, so it must be declared after it: members are initialised in the order of their
  // declaration.
  std::string path = dir / "P.kroprj";
  ProjectLists lists;
};

TEST_F(ProgramEntries, AddAppendsEvenWhenTheNameIsThere) {
  // Three-space indents, no declaration and no final newline: matching Written afterwards shows
  // that the whole file is laid out anew, not patched.
  Write("<Project>\n   <Programs/>\n</Project>");
  ASSERT_EQ(AddProgramEntry(lists, path, "A.bas"), KRO_OK);
  EXPECT_EQ(Read(), Written(Entry("TaskType=\"0\" Name=\"A.bas\"")));
  // Names are not checked for duplicates, so the second call adds a second entry to the file and a
  // second name to the list.
  ASSERT_EQ(AddProgramEntry(lists, path, "A.bas"), KRO_OK);
  EXPECT_EQ(Read(), Written(Entry("TaskType=\"0\" Name=\"A.bas\"") + Entry("TaskType=\"0\" Name=\"A.bas\"")));
  EXPECT_EQ(List(), (Strings{"A.bas", "A.bas"}));

  // Without Programs, or even Project, adding makes them.
  Write("<?xml version=\"1.0\"?><Other/>");
  ASSERT_EQ(AddProgramEntry(lists, path, "B.bas"), KRO_OK);
  // Other stays, and Project is put after it as a second top-level element; the declaration gains
  // its encoding.
  EXPECT_EQ(Read(), "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Other/>\n<Project>\n  <Programs>\n"
                    "    <Program TaskType=\"0\" Name=\"B.bas\"/>\n  </Programs>\n</Project>\n");
}

TEST_F(ProgramEntries, RenameMovesTheEntryToTheEndAndKeepsItsAttributes) {
  // The first entry is spelled out because Entry makes neither other element names nor text
  // content.
  Write(Written("    <Odd Name=\"A.bas\" TaskType=\"4\" EncyptionCRC=\"ab\">note</Odd>\n" +
                Entry("TaskType=\"1\" Name=\"B.bas\"") + Entry("TaskType=\"2\" Name=\"C.bas\"")));
  List() = {"A.bas", "B.bas", "C.bas"};
  ASSERT_EQ(RenameProgramEntry(lists, path, "A.bas", "Z.bas"), KRO_OK);
  // The moved entry keeps its attribute order and its text, but its element name Odd becomes
  // Program.
  EXPECT_EQ(Read(), Written(Entry("TaskType=\"1\" Name=\"B.bas\"") + Entry("TaskType=\"2\" Name=\"C.bas\"") +
                            "    <Program Name=\"Z.bas\" TaskType=\"4\" EncyptionCRC=\"ab\">note</Program>\n"));
  EXPECT_EQ(List(), (Strings{"B.bas", "C.bas", "Z.bas"}));

  // A name without an entry rewrites the file as it was, and the list still changes.
  const std::string before = Read();
  ASSERT_EQ(RenameProgramEntry(lists, path, "Gone.bas", "New.bas"), KRO_OK);
  EXPECT_EQ(Read(), before);
  // The old name is not in the list either, so nothing is taken out and the new one is still
  // appended: three names become four.
  EXPECT_EQ(List(), (Strings{"B.bas", "C.bas", "Z.bas", "New.bas"}));
}

TEST_F(ProgramEntries, TaskTypesStayInPlace) {
  Write(Written(Entry("TaskType=\"0\" Name=\"A.bas\"") + Entry("Name=\"B.bas\"")));
  ASSERT_EQ(SetProgramEntryTaskType(path, "A.bas", -1), KRO_OK);
  ASSERT_EQ(SetProgramEntryTaskType(path, "B.bas", 2147483647), KRO_OK);
  EXPECT_EQ(Read(), Written(Entry("TaskType=\"-1\" Name=\"A.bas\"") + Entry("Name=\"B.bas\" TaskType=\"2147483647\"")))
      << "replaced in place, or added after the other attributes";
}

TEST_F(ProgramEntries, RemoveTakesTheFirstMatch) {
  // The two entries differ in TaskType, so the 2 that remains tells which one was removed.
  Write(Written(Entry("TaskType=\"1\" Name=\"A.bas\"") + Entry("TaskType=\"2\" Name=\"A.bas\"")));
  // X.bas stands first and has no entry in the file: the list is searched by name, not by the
  // entry's position.
  List() = {"X.bas", "A.bas", "A.bas"};
  ASSERT_EQ(RemoveProgramEntry(lists, path, "A.bas"), KRO_OK);
  EXPECT_EQ(Read(), Written(Entry("TaskType=\"2\" Name=\"A.bas\"")));
  EXPECT_EQ(List(), (Strings{"X.bas", "A.bas"}));
  // Removing an unknown name counts as success.
  ASSERT_EQ(RemoveProgramEntry(lists, path, "None.bas"), KRO_OK);
  EXPECT_EQ(List(), (Strings{"X.bas", "A.bas"}));
}

TEST_F(ProgramEntries, FailuresChangeNeitherFileNorList) {
  const struct {
    const char* label;
    std::string file;
    // The results expected from the four operations on the same file text.
    Result add, remove, rename, type;
  } cases[] = {
      {"no Programs", "<Project/>", KRO_OK, KRO_E_ENTRY_NOT_REMOVED, KRO_E_PROJECT_UPDATE_FAILED,
       KRO_E_PROJECT_UPDATE_FAILED},
      {"nameless entry before the one sought",
       Written("    <Program TaskType=\"1\"/>\n" + Entry("TaskType=\"0\" Name=\"A.bas\"")), KRO_OK,
       KRO_E_ENTRY_NOT_REMOVED, KRO_E_PROJECT_UPDATE_FAILED, KRO_E_PROJECT_UPDATE_FAILED},
      {"no XML", "<Project><Programs>", KRO_E_ENTRY_NOT_ADDED, KRO_E_ENTRY_NOT_REMOVED, KRO_E_PROJECT_UPDATE_FAILED,
       KRO_E_PROJECT_UPDATE_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    List() = {"A.bas"};
    Write(c.file);
    EXPECT_EQ(RemoveProgramEntry(lists, path, "A.bas"), c.remove);
    EXPECT_EQ(RenameProgramEntry(lists, path, "A.bas", "B.bas"), c.rename);
    EXPECT_EQ(SetProgramEntryTaskType(path, "A.bas", 3), c.type);
    EXPECT_EQ(Read(), c.file);
    EXPECT_EQ(List(), Strings{"A.bas"});
    // Adding comes last because it succeeds in two of the cases and would change the file and the
    // list before they are compared.
    EXPECT_EQ(AddProgramEntry(lists, path, "C.bas"), c.add);
  }
  // A nameless entry after the one sought does not disturb it.
  Write(Written(Entry("TaskType=\"0\" Name=\"A.bas\"") + "    <Program TaskType=\"1\"/>\n"));
  EXPECT_EQ(SetProgramEntryTaskType(path, "A.bas", 5), KRO_OK);

  std::filesystem::remove(path);
  List() = {"A.bas"};
  // Adding makes missing elements, but not a missing file.
  EXPECT_EQ(AddProgramEntry(lists, path, "A.bas"), KRO_E_PROJECT_FILE_NOT_FOUND);
  EXPECT_EQ(RemoveProgramEntry(lists, path, "A.bas"), KRO_E_PROJECT_FILE_NOT_FOUND);
  EXPECT_EQ(RenameProgramEntry(lists, path, "A.bas", "B.bas"), KRO_E_PROJECT_FILE_NOT_FOUND);
  EXPECT_EQ(SetProgramEntryTaskType(path, "A.bas", 1), KRO_E_PROJECT_FILE_NOT_FOUND);
  EXPECT_EQ(List(), Strings{"A.bas"});
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Needs a write that fails part-way; Windows has no per-process file size limit to cause one.
#if !defined(_WIN32)
TEST_F(ProgramEntries, AFailedWriteLeavesTheOldFileWhole) {
  const std::string old = Written(Entry("TaskType=\"0\" Name=\"A.bas\"") + Entry("TaskType=\"0\" Name=\"B.bas\""));
  Write(old);
  // Writes beyond 64 bytes now fail, whoever runs the test; only the soft limit is lowered so
  // that it can be put back.
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The declaration, the Project line and the Programs line take 40 + 10 + 13 = 63 bytes, so any
  // rewrite that still holds an entry passes the limit.
  const rlimit limit{64, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Result added = AddProgramEntry(lists, path, "C.bas");
  const Result renamed = RenameProgramEntry(lists, path, "A.bas", "Z.bas");
  // The limit applies to every file this process writes, test reports included, so it is lifted
  // before the first expectation; the results wait in added and renamed.
  setrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process, so the old handling returns after the limit is lifted.
  std::signal(SIGXFSZ, previousSignal);
  EXPECT_EQ(added, KRO_E_ENTRY_NOT_ADDED);
  EXPECT_EQ(renamed, KRO_E_PROJECT_UPDATE_FAILED);
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"P.kroprj"}) << "no temporary file is left";
  // A rename that went through would have appended Z.bas even to an empty list, so this covers
  // both calls.
  EXPECT_TRUE(List().empty());
}
#endif

}  // namespace
}  // namespace kro::testing
