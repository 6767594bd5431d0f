// The project file on its own: how it is read and written, the names it forms, the lists it
// fills and the check of a project directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/local_paths.h"
#include "project/project_file.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

// Tests the project document first in memory, as text that is parsed, changed and written back,
// and then the functions that work on disk: loading the lists, checking that a project's files
// exist and writing a new project file. Parse takes a reading that decides what happens to
// whitespace, and text takes a writing that sets indent and declared encoding. Parsing and the
// accessors report bad content by throwing ProjectFileError, while the functions on disk return
// result codes, and some failures also print to standard output. The sample below mixes element
// names and EncyptionCRC lengths, because the entry and list tests depend on both.
constexpr char kProject[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Project Encryption=\"1\">\n"
    "   <Programs>\n"
    "      <Program TaskType=\"3\" Name=\"Main.bas\" EncyptionCRC=\"0\"/>\n"
    "      <Odd Name=\"Axis.bas\" TaskType=\"-1\" EncyptionCRC=\"9f3c\"/>\n"
    "      <Program TaskType=\"0\" Name=\"T.BAS\" EncyptionCRC=\"7\"/>\n"
    "   </Programs>\n"
    "   <CustomLibraries>\n"
    "      <Library>/opt/libs/motion.lib</Library>\n"
    "      <Other>ignored</Other>\n"
    "      <Library>local.lib</Library>\n"
    "   </CustomLibraries>\n"
    "   <CustomHeaders><Header Name=\"Defs.bi\"/><Any Name=\"Plain\"/></CustomHeaders>\n"
    "</Project>\n";

TEST(ProjectFile, WritersGiveTheirExactLayout) {
  // A new document already holds Project with an empty Programs, so a program can be added at
  // once.
  ProjectDocument document;
  EXPECT_EQ(document.text(ProjectWriting::kTwoSpacesGb2312),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs/>\n</Project>\n");

  // Attributes keep the order they were first set in; an entry without text or children is
  // self-closing; names travel as bytes.
  document.addProgram("\xb3\xcc\xd0\xf2.bas");
  // Adding set TaskType before Name, so the new value 5 stays in first place. The name comes out
  // byte for byte under a UTF-8 declaration: nothing is converted.
  EXPECT_TRUE(document.setTaskType("\xb3\xcc\xd0\xf2.bas", 5));
  EXPECT_EQ(document.text(ProjectWriting::kOneSpaceUtf8),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Programs>\n"
            "  <Program TaskType=\"5\" Name=\"\xb3\xcc\xd0\xf2.bas\"/>\n </Programs>\n</Project>\n");
  ProjectDocument withLibrary = ProjectDocument::Parse(
      "<Project><Programs/><CustomLibraries><Library>lib.bin</Library></CustomLibraries></Project>",
      ProjectReading::kTrimmed);
  // The indent grows by one space for each level, and an element that holds just text stays on one
  // line.
  EXPECT_EQ(withLibrary.text(ProjectWriting::kOneSpaceUtf8),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Programs/>\n"
            " <CustomLibraries>\n  <Library>lib.bin</Library>\n </CustomLibraries>\n</Project>\n");
}

TEST(ProjectFile, TheTwoReadingsDifferOnlyInWhitespace) {
  // Whitespace in three places: inside an attribute value, between elements and around the text of
  // a library.
  const std::string text = "<Project><Programs>\n <P Name=\" a \" EncyptionCRC=\"\"/>\n</Programs>"
                           "<CustomLibraries><Library>  x.lib  </Library></CustomLibraries></Project>";
  const ProjectDocument stored = ProjectDocument::Parse(text, ProjectReading::kAsStored);
  const ProjectDocument trimmed = ProjectDocument::Parse(text, ProjectReading::kTrimmed);
  EXPECT_EQ(stored.libraries(), Strings{"  x.lib  "});
  EXPECT_EQ(trimmed.libraries(), Strings{"x.lib"});
  EXPECT_EQ(trimmed.programs()[0].name, " a ") << "attribute values are never trimmed";
  // Whitespace-only text is kept as stored and dropped when trimmed, so only a trimmed
  // document rewrites to the clean layout.
  EXPECT_TRUE(stored.hasMixedContent());
  EXPECT_FALSE(trimmed.hasMixedContent());
  // The element name P and the empty EncyptionCRC survive the rewrite; just the whitespace between
  // and inside elements changes.
  EXPECT_EQ(trimmed.text(ProjectWriting::kTwoSpacesGb2312),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n"
            "    <P Name=\" a \" EncyptionCRC=\"\"/>\n  </Programs>\n  <CustomLibraries>\n"
            "    <Library>x.lib</Library>\n  </CustomLibraries>\n</Project>\n");
}

TEST(ProjectFile, EntriesAndWhatTheyRequire) {
  const ProjectDocument document = ProjectDocument::Parse(kProject, ProjectReading::kTrimmed);
  const std::vector<ProgramEntry> programs = document.programs();
  ASSERT_EQ(programs.size(), 3u) << "every child of Programs, whatever its element name";
  EXPECT_EQ(programs[1].name, "Axis.bas");
  EXPECT_EQ(programs[1].encryptionCrc, "9f3c");
  // Under CustomLibraries the element name matters: Other is left out. Under Programs and
  // CustomHeaders any name will do.
  EXPECT_EQ(document.libraries(), (Strings{"/opt/libs/motion.lib", "local.lib"}));
  EXPECT_EQ(document.headers(), (Strings{"Defs.bi", "Plain"}));

  const char* failing[] = {
      "<Project/>",                                                     // no Programs
      "<Project><Programs><P EncyptionCRC=\"\"/></Programs></Project>",  // no Name
  };
  for (const char* f : failing) {
    EXPECT_THROW(ProjectDocument::Parse(f, ProjectReading::kAsStored).programs(), ProjectFileError) << f;
  }
  // An empty Programs is a project without programs, whereas a missing one is an error.
  EXPECT_EQ(ProjectDocument::Parse("<Project><Programs/></Project>", ProjectReading::kAsStored).programs().size(), 0u);
  // An entry as program management writes it, without EncyptionCRC, is a plain program.
  const auto added = ProjectDocument::Parse("<Project><Programs><Program TaskType=\"0\" Name=\"a.bas\"/></Programs></Project>", ProjectReading::kAsStored).programs();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].encryptionCrc, "");
  // A header without a Name is refused just as a program without one is.
  EXPECT_THROW(ProjectDocument::Parse("<Project><Programs/><CustomHeaders><H/></CustomHeaders></Project>", ProjectReading::kAsStored).headers(),
               ProjectFileError);
  EXPECT_THROW(ProjectDocument::Parse("<Project><Programs>", ProjectReading::kAsStored), ProjectFileError);
}

TEST(ProjectFile, DeepNestingIsRefusedUnparsed) {
  // A parser that recurses would use stack for each of the 100000 levels, so the depth has to be
  // found from the text before parsing.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_THROW(ProjectDocument::Parse(deep, ProjectReading::kTrimmed), ProjectFileError);

  // What the scan counts: every element, leaves too, whatever hides a ">" or "<" inside them.
  const struct {
    std::string text;
    // Whether the text goes beyond two levels. With a, b and c inside each other the depth is 3,
    // so true; four b elements side by side in a stay at depth 2, so false. Tags inside comments,
    // processing instructions and CDATA do not count.
    bool deeper;
  } cases[] = {
      {"<a><b/></a>", false},
      {"<a><b><c/></b></a>", true},
      {"<a><b><c></c></b></a>", true},
      {"<a x='>'><b y=\"/>\"><c></c></b></a>", true},
      {"<a><!-- <b><c> --><?pi <b><c> ?><![CDATA[<b><c>]]></a>", false},
      {"<a><b/><b/><b/><b/></a>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NestedDeeperThan(c.text, 2), c.deeper) << c.text;
  std::string allowed;
  // Exactly the greatest depth is still accepted; the limit itself is not too deep.
  for (std::size_t i = 0; i < kMaxProjectNesting; ++i) allowed += "<Project>";
  for (std::size_t i = 0; i < kMaxProjectNesting; ++i) allowed += "</Project>";
  EXPECT_NO_THROW(ProjectDocument::Parse(allowed, ProjectReading::kAsStored));
}

TEST(ProjectFile, NamesItForms) {
  EXPECT_EQ(ProjectFileName("Demo"), "Demo.kroprj");
  // The directory and the name are joined with two slashes, which POSIX systems read as one; the
  // test fixes the exact text.
  EXPECT_EQ(ProjectPath("/w/Demo", "Main.bas"), "/w/Demo//Main.bas");
  // For the encrypted name just a final lower-case .bas is replaced, so T.BAS stays. The companion
  // name swaps the last three characters for xml without looking at them: Main.bas gives Main.xml,
  // and Main gives M + xml = Mxml. A name as short as abc gets .xml added instead.
  const struct {
    const char* in;
    const char* encrypted;
    const char* companion;
  } programs[] = {
      {"Main.bas", "Main.enc", "Main.xml"}, {"a.bas.bas", "a.bas.enc", "a.bas.xml"}, {"T.BAS", "T.BAS", "T.xml"},
      {"Main", "Main", "Mxml"},             {"abc", "abc", "abc.xml"},
  };
  for (const auto& p : programs) {
    EXPECT_EQ(EncryptedSourceName(p.in), p.encrypted) << p.in;
    EXPECT_EQ(CompanionName(p.in), p.companion) << p.in;
  }
  EXPECT_EQ(HeaderCompanionName("Defs.bi"), "Defs.xml");
  EXPECT_EQ(HeaderCompanionName("a.bi.bi"), "a.bi.xml");
  // Without a final .bi there is no companion name at all, unlike for programs, where some name is
  // formed in each case above.
  EXPECT_EQ(HeaderCompanionName("Plain"), std::nullopt);
  EXPECT_EQ(LastComponent("/opt/libs/motion.lib"), "motion.lib");
  EXPECT_EQ(LastComponent("motion.lib"), "motion.lib");
  // A path that ends in a slash gives a dot, not an empty string.
  EXPECT_EQ(LastComponent("/opt/libs/"), ".");
  EXPECT_EQ(LibraryFileName("D:\\Libs\\m.lib"), "m.lib") << "a library keeps its bare name whatever the separator";
  EXPECT_EQ(LibraryFileName("/opt/libs/m.lib"), "m.lib");
}

TEST(ProjectFile, ListsComeFromTheFileAsStored) {
  TempDir dir;
  ProjectLists lists;
  WriteBytes(dir / "P.kroprj", kProject);
  // Loading replaces what the list held and does not add to it.
  lists.programs = {"stale"};
  ASSERT_EQ(LoadProjectLists(lists, dir / "P.kroprj"), KRO_OK);
  // Only an EncyptionCRC of two characters or more lists the encrypted source.
  EXPECT_EQ(lists.programs, (Strings{"Main.bas", "Axis.enc", "T.BAS"}));
  // Library paths are listed as written in the file, not cut down to their last component.
  EXPECT_EQ(lists.libraries, (Strings{"/opt/libs/motion.lib", "local.lib"}));
  EXPECT_EQ(lists.headers, (Strings{"Defs.bi", "Plain"}));

  WriteBytes(dir / "bad.kroprj",
             "<Project><Programs><P Name=\"First.bas\"/><P TaskType=\"0\"/><P Name=\"Late.bas\"/></Programs></Project>");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(LoadProjectLists(lists, dir / "bad.kroprj"), KRO_E_LISTS_NOT_LOADED);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No such node (<xmlattr>.Name)\n");
  // The old names are gone and First.bas is in: the list is emptied, then filled entry by entry
  // until the one without a Name stops it, so Late.bas is not reached.
  EXPECT_EQ(lists.programs, Strings{"First.bas"}) << "what came before the failure stays";
}

TEST(ProjectFile, CheckFindsTheFirstMissingFile) {
  TempDir dir;
  // One library has an absolute path and the other a relative one, which is looked for in the
  // project's directory.
  const std::string project =
      "<Project><Programs><P Name=\"Main.bas\" EncyptionCRC=\"0\"/><P Name=\"Axis\" EncyptionCRC=\"ab\"/>"
      "</Programs><CustomLibraries><Library>" + (dir / "abs.lib") + "</Library><Library>rel.lib</Library>"
      "</CustomLibraries><CustomHeaders><H Name=\"Defs.bi\"/></CustomHeaders></Project>";
  WriteBytes(dir / "P.kroprj", project);
  const std::string path = ProjectPath(dir.str(), "P.kroprj");
  // Each step adds one file to those before it, and the result names the kind of file missing
  // next: programs first, then libraries, then headers. Once Main.bas exists, Axis.enc is still
  // missing, so the code stays the same. A missing header shares its code with a missing program.
  const struct {
    const char* create;
    Result result;
  } steps[] = {
      {nullptr, KRO_E_PROJECT_SOURCE_MISSING}, {"Main.bas", KRO_E_PROJECT_SOURCE_MISSING},
      {"Axis.enc", KRO_E_LIBRARY_MISSING},     {"abs.lib", KRO_E_LIBRARY_MISSING},
      {"rel.lib", KRO_E_PROJECT_SOURCE_MISSING}, {"Defs.bi", KRO_OK},
  };
  for (const auto& step : steps) {
    if (step.create != nullptr) WriteBytes(dir / step.create, "x");
    EXPECT_EQ(CheckProjectFiles(path), step.result) << "after " << (step.create ? step.create : "nothing");
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CheckProjectFiles(dir / "none.kroprj"), KRO_E_PROJECT_CHECK_UNREADABLE);
  // The wording of the message is left open; some output is enough.
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
}

TEST(ProjectFile, AnEncryptedSourceIsLookedForUnderTheNameFromItsLastDot) {
  // This rule differs from EncryptedSourceName: whatever follows the last dot is replaced, so
  // Main.bas.txt gives Main.bas.enc, and a name without a dot gets .enc added, where the other
  // function leaves such names as they are.
  const struct {
    const char* program;
    const char* encrypted;
  } cases[] = {
      {".bas", ".enc"}, {"a.tar.bas", "a.tar.enc"}, {"Main.bas.txt", "Main.bas.enc"}, {"Plain", "Plain.enc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    WriteBytes(dir / "P.kroprj",
               std::string("<Project><Programs><P Name=\"") + c.program + "\" EncyptionCRC=\"ab\"/></Programs></Project>");
    // The plain source is not created, so KRO_OK can come just from finding the encrypted name.
    WriteBytes(dir / c.encrypted, "sealed");
    EXPECT_EQ(CheckProjectFiles(ProjectPath(dir.str(), "P.kroprj")), KRO_OK);
  }
}

TEST(ProjectFile, ANewProjectFileReplacesTheOldOneWhole) {
  TempDir dir;
  // The old content is longer than the 75 bytes that replace it, so a file overwritten without
  // being cut short would show a tail of it.
  WriteBytes(dir / "N.kroprj", std::string(500, 'o'));
  ASSERT_EQ(WriteNewProjectFile(dir / "N.kroprj"), KRO_OK);
  EXPECT_EQ(ReadBytes(dir / "N.kroprj"),
            "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs/>\n</Project>\n");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"N.kroprj"}) << "no temporary file is left";
  ::testing::internal::CaptureStdout();
  // The missing directory is not created; the call fails and prints a message.
  EXPECT_EQ(WriteNewProjectFile(dir / "missing/N.kroprj"), KRO_E_PROJECT_NOT_WRITTEN);
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace kro::testing
