// Projects over the sockets: a download (BackUpProject, DownFileUncheck, DownProject) and an
// upload (LoadProject, then GetFileInfo and LoadFileContext by name), what is refused, and how
// the stored project meets single files and programs. Then the project file's names, as the
// controller forms them from the project file, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "project_contents.h"
#include "raw_client.h"

namespace kro::sim::testing {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name and content, in order

// "Word|name|content|digest|name|content|digest", with no separator after the last digest.
std::string Triples(std::string text, const Files& files) {
  for (const auto& [name, content] : files) text += "|" + name + "|" + content + "|" + Digest(content);
  return text;
}
std::string DownProject(const Files& files) { return Triples("DownProject", files); }
std::string LoadProjectReply(const Files& files) { return Triples("LoadProject|00000000", files); }

const std::string kEmptyProject = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs/>\n</Project>\n";

std::string ProjectWith(const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n" + inside + "</Project>\n";
}

// A plain program with a companion, an encrypted one, a library given by a full PC path, a
// header with its companion and two of the fixed configuration files.
const std::string kDemoProject = ProjectWith(
    "  <Programs>\n"
    "    <Program TaskType=\"0\" Name=\"Main.bas\" EncyptionCRC=\"0\"/>\n"
    "    <Program TaskType=\"1\" Name=\"Secret.bas\" EncyptionCRC=\"3f2a9c0d4e\"/>\n"
    "  </Programs>\n"
    "  <CustomLibraries>\n    <Library>C:\\libs\\util.lib</Library>\n  </CustomLibraries>\n"
    "  <CustomHeaders>\n    <Header Name=\"Defs.bi\"/>\n  </CustomHeaders>\n");
// What travels inline, in the order the host sends it, and what goes one file at a time.
const Files kDemoInline = {{"Demo.kroprj", kDemoProject},  {"KroCfg.xml", "<Cfg/>"},
                           {"ProjectDefine.bi", "DIM a\n"}, {"Defs.bi", "CONST X = 1\n"},
                           {"Defs.xml", "<Defs/>"},         {"Main.bas", "PRINT \"project\"\n"},
                           {"Main.xml", "<Main/>"},         {"Secret.xml", "<Secret/>"}};
const Files kDemoSeparate = {{"util.lib", std::string("LIB\0|\xff", 6)}, {"Secret.enc", std::string("E|\0NC", 5)}};

class Projects : public SimulatorTest {
 protected:
  // A download as the host makes it.
  static void Download(RawClient& c, const Files& inlined, const Files& separate = {}) {
    ASSERT_EQ(c.ask("BackUpProject|"), "BackUpProject|00000000");
    for (const auto& [name, content] : separate) {
      ASSERT_EQ(c.ask(FileHeader("DownFileUncheck", name, content), content), "DownFileUncheck|00000000") << name;
    }
    ASSERT_EQ(c.ask(DownProject(inlined)), "DownProject|00000000");
  }
  // GetFileInfo and LoadFileContext, as the host fetches a file that does not travel inline.
  static void ExpectServed(RawClient& c, const std::string& name, const std::string& content) {
    const std::string size = std::to_string(content.size());
    EXPECT_EQ(c.ask("GetFileInfo|" + name + "|0|"), "GetFileInfo|00000000|" + Digest(content) + "|") << name;
    EXPECT_EQ(c.ask("GetFileInfo|" + name + "|1|"), "GetFileInfo|00000000|" + size + "|") << name;
    ASSERT_TRUE(c.sendFrame("LoadFileContext|" + name + "|" + size));
    EXPECT_EQ(c.readBytes(content.size()), content) << name;
  }
};

TEST_F(Projects, ADownloadedProjectComesBackAsItWasSent) {
  Start();
  auto c = Commands();
  EXPECT_EQ(c->ask("LoadProject|"), "LoadProject|A0000003") << "no project stored yet";
  Download(*c, kDemoInline, kDemoSeparate);
  EXPECT_EQ(c->ask("LoadProject|"), LoadProjectReply(kDemoInline));
  for (const auto& [name, content] : kDemoSeparate) ExpectServed(*c, name, content);

  // A new project, sent alone as a new project is, replaces all of the old one.
  const Files fresh = {{"Fresh.kroprj", kEmptyProject}};
  EXPECT_EQ(c->ask(DownProject(fresh)), "DownProject|00000000");
  EXPECT_EQ(c->ask("LoadProject|"), LoadProjectReply(fresh));
  EXPECT_EQ(c->ask("GetFileInfo|Secret.enc|0|"), "GetFileInfo|A0000003|");
  EXPECT_EQ(c->ask("LoadFile|Main.bas|"), "LoadFile|A0000003|");
  EXPECT_TRUE(WorkingEntries(store).empty());
}

TEST_F(Projects, ARefusedProjectStoresNothing) {
  Start();
  auto c = Commands();
  Download(*c, kDemoInline, kDemoSeparate);
  const std::string stored = c->ask("LoadProject|");
  const std::string main = "PRINT 2\n";
  const auto project = [](const std::string& programs) { return ProjectWith("<Programs>" + programs + "</Programs>"); };
  const std::string plain = project("<Program Name=\"Main.bas\" EncyptionCRC=\"0\"/>");
  std::string nested = "<Project><Programs/>";
  for (int i = 0; i < 100000; ++i) nested += "<x>";
  const struct {
    const char* why;
    std::string command;
    const char* reply;
  } refused[] = {
      {"a file's digest", DownProject({{"New.kroprj", plain}}) + "|Main.bas|" + main + "|" + Digest("other"),
       "DownProject|A0000004"},
      {"the project file's digest", "DownProject|New.kroprj|" + plain + "|" + Digest(plain + " "), "DownProject|A0000004"},
      {"an upper-case digest", "DownProject|New.kroprj|" + plain + "|900150983CD24FB0D6963F7D28E17F72",
       "DownProject|A0000002"},
      {"a name outside the store", DownProject({{"New.kroprj", plain}, {"../Main.bas", main}}), "DownProject|A0000002"},
      {"an absolute name", DownProject({{"New.kroprj", plain}, {"/tmp/Main.bas", main}}), "DownProject|A0000002"},
      {"a name with a backslash", DownProject({{"New.kroprj", plain}, {"a\\Main.bas", main}}), "DownProject|A0000002"},
      {"a working file's name", DownProject({{"New.kroprj", plain}, {".kro-sim-project-1/a", main}}),
       "DownProject|A0000002"},
      {"a program named outside the store",
       DownProject({{"New.kroprj", project("<Program Name=\"../../evil.bas\" EncyptionCRC=\"0\"/>")}}),
       "DownProject|A0000002"},
      {"a library named outside the store",
       DownProject({{"New.kroprj", ProjectWith("<Programs/><CustomLibraries><Library>C:\\libs\\..</Library>"
                                               "</CustomLibraries>")}}),
       "DownProject|A0000002"},
      {"a project file that is no XML", DownProject({{"New.kroprj", "<Project><Programs>"}}), "DownProject|A0000012"},
      {"a project file without Programs", DownProject({{"New.kroprj", ProjectWith("")}}), "DownProject|A0000012"},
      {"a program without a Name", DownProject({{"New.kroprj", project("<Program EncyptionCRC=\"0\"/>")}}),
       "DownProject|A0000012"},
      {"a project file nested 100000 deep", DownProject({{"New.kroprj", nested}}), "DownProject|A0000012"},
      {"no project file first", DownProject({{"Main.bas", main}, {"New.kroprj", plain}}), "DownProject|A0000012"},
      {"a second project file", DownProject({{"New.kroprj", plain}, {"Other.KROPRJ", plain}}), "DownProject|A0000012"},
      {"fields that are no triples", DownProject({{"New.kroprj", plain}}) + "|Main.bas", "DownProject|A0000002"},
      {"no files at all", "DownProject", "DownProject|A0000002"},
  };
  for (const auto& test : refused) {
    // Each refusal also drops the file sent one by one for it.
    ASSERT_EQ(c->ask("BackUpProject|"), "BackUpProject|00000000");
    ASSERT_EQ(c->ask(FileHeader("DownFileUncheck", "extra.lib", "X"), "X"), "DownFileUncheck|00000000");
    EXPECT_EQ(c->ask(test.command), test.reply) << test.why;
    EXPECT_EQ(c->ask("LoadProject|"), stored) << test.why;
    EXPECT_EQ(c->ask("GetFileInfo|extra.lib|0|"), "GetFileInfo|A0000003|") << test.why;
  }
  EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "Main.bas"));

  // A file of the download that is refused ends the download: what it had sent before does
  // not slip into the next project stored.
  ASSERT_EQ(c->ask("BackUpProject|"), "BackUpProject|00000000");
  ASSERT_EQ(c->ask(FileHeader("DownFileUncheck", "first.lib", "1"), "1"), "DownFileUncheck|00000000");
  EXPECT_EQ(c->ask(FileHeader("DownFileUncheck", "second.lib", "2", Digest("3")), "2"), "DownFileUncheck|A0000004");
  ASSERT_EQ(c->ask(DownProject({{"New.kroprj", plain}})), "DownProject|00000000");
  EXPECT_EQ(c->ask("GetFileInfo|first.lib|0|"), "GetFileInfo|A0000003|");
  // The project file comes with DownProject, never one by one.
  ASSERT_EQ(c->ask("BackUpProject|"), "BackUpProject|00000000");
  EXPECT_EQ(c->ask(FileHeader("DownFileUncheck", "Sneaky.kroprj", plain), plain), "DownFileUncheck|A0000012");
  EXPECT_EQ(WorkingEntries(store), std::vector<std::string>()) << "a refused project leaves no draft behind";
}

TEST_F(Projects, AFileHoldingASeparatorCannotTravelInline) {
  Start();
  auto c = Commands();
  Download(*c, kDemoInline, kDemoSeparate);
  // Encrypted sources and libraries hold "|" freely (see kDemoSeparate): they never travel
  // inline. A text file that comes to hold one refuses the whole upload.
  const std::string withSeparator = "PRINT \"a|b\"\n";
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Defs.xml", withSeparator), withSeparator), "DownFile|00000000");
  EXPECT_EQ(c->ask("LoadProject|"), "LoadProject|A0000011");
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Defs.xml", "<Defs/>"), "<Defs/>"), "DownFile|00000000");
  EXPECT_EQ(c->ask("LoadProject|"), LoadProjectReply(kDemoInline));
}

TEST_F(Projects, AProjectsProgramsRunAndSingleFilesUpdateThem) {
  Put("Main.bas", "PRINT \"top\"\n");  // sent on its own before there was a project
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  const std::string project = ProjectWith("<Programs><Program Name=\"Main.bas\" EncyptionCRC=\"\"/></Programs>");
  Download(*c, {{"Demo.kroprj", project}, {"Main.bas", "PRINT \"project\"\n"}});
  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|Main|"), "Run|00000000");
  std::string output;
  for (auto push = pushes->readFrame(); push && *push != "TaskState|Main|3|"; push = pushes->readFrame()) {
    if (push->rfind("TaskMessage|Main|", 0) == 0) output += push->substr(17, push->size() - 18);
  }
  EXPECT_EQ(output, "project\n") << "the project's program, not the older file of the same name";
  EXPECT_EQ(c->ask("GetProgramNameByID|0|"), "GetProgramNameByID|00000000|Main|");
  EXPECT_EQ(c->ask("GetProgramNameByID|1|"), "GetProgramNameByID|A0000003|") << "one program of that name";

  // A program sent on its own, as program management sends it, replaces the project's.
  const std::string again = "PRINT \"again\"\n";
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Main.bas", again), again), "DownFile|00000000");
  EXPECT_EQ(Stored("project/Main.bas"), again);
  EXPECT_EQ(Stored("Main.bas"), "PRINT \"top\"\n");
  EXPECT_EQ(c->ask("Run|Main|"), "Run|A0000006") << "replaced since its compile";
  // A new program and then the project file that lists it, as program management adds one.
  const std::string two = ProjectWith(
      "<Programs><Program Name=\"Main.bas\" EncyptionCRC=\"\"/><Program TaskType=\"0\" Name=\"Added.bas\"/>"
      "</Programs>");
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Added.bas", ""), ""), "DownFile|00000000");
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Demo.kroprj", two), two), "DownFile|00000000");
  // A file the project file does not list is stored with it, but is not part of its upload.
  ASSERT_EQ(c->ask(FileHeader("DownFile", "notes.txt", "n"), "n"), "DownFile|00000000");
  EXPECT_EQ(Stored("project/notes.txt"), "n");
  EXPECT_EQ(c->ask("LoadProject|"), LoadProjectReply({{"Demo.kroprj", two}, {"Main.bas", again}, {"Added.bas", ""}}));
  // Another project's file has no place beside this one's.
  EXPECT_EQ(c->ask(FileHeader("DownFile", "Other.kroprj", two), two), "DownFile|A0000012");
  EXPECT_EQ(c->ask(FileHeader("DownFile", "project/Other.kroprj", two), two), "DownFile|A0000012");
  EXPECT_FALSE(Stored("project/Other.kroprj"));
  EXPECT_FALSE(Stored("Other.kroprj"));
}

TEST_F(Projects, ADownloadBelongsToTheConnectionThatBeganIt) {
  Start();
  auto first = Commands();
  auto second = Commands();
  ASSERT_EQ(first->ask("BackUpProject|"), "BackUpProject|00000000");
  ASSERT_EQ(first->ask(FileHeader("DownFileUncheck", "mine.lib", "M"), "M"), "DownFileUncheck|00000000");
  ASSERT_EQ(second->ask(DownProject({{"Other.kroprj", kEmptyProject}})), "DownProject|00000000");
  EXPECT_EQ(second->ask("GetFileInfo|mine.lib|0|"), "GetFileInfo|A0000003|") << "another connection's download";
  ASSERT_EQ(first->ask(DownProject({{"Mine.kroprj", kEmptyProject}})), "DownProject|00000000");
  EXPECT_EQ(second->ask("GetFileInfo|mine.lib|0|"), "GetFileInfo|00000000|" + Digest("M") + "|");
  // A host that leaves in the middle of a download leaves nothing of it.
  ASSERT_EQ(second->ask("BackUpProject|"), "BackUpProject|00000000");
  ASSERT_EQ(second->ask(FileHeader("DownFileUncheck", "half.lib", "H"), "H"), "DownFileUncheck|00000000");
  ASSERT_FALSE(WorkingEntries(store).empty());
  second.reset();
  simulator->stop();  // joins every session
  EXPECT_TRUE(WorkingEntries(store).empty());
  EXPECT_FALSE(Stored("project/half.lib"));
}

TEST(ProjectContents, NamesTheFilesAsTheHostDoes) {
  const auto contents = ReadProjectContents(ProjectWith(
      "<Programs>"
      "<Program Name=\"Plain.bas\" EncyptionCRC=\"\"/>"
      "<Program Name=\"Zero.bas\" EncyptionCRC=\"0\"/>"
      "<Program Name=\"One.bas\" EncyptionCRC=\"5\"/>"  // one character: not a digest
      "<Program Name=\"Crc.bas\" EncyptionCRC=\"00\"/>"
      "<Program Name=\"Upper.BAS\" EncyptionCRC=\"abcd\"/>"  // only a lower-case .bas is replaced
      "<Entry Name=\"ab\"/>"  // any element name; short, and without EncyptionCRC
      "<Program Name=\"Plain.bas\" EncyptionCRC=\"\"/>"  // twice: one name, once
      "</Programs>"
      "<CustomLibraries><Library>  C:\\libs\\a.lib\n</Library><Library>/usr/lib/b.lib</Library><Library/>"
      "<Other>c.lib</Other><Library>d.lib</Library></CustomLibraries>"
      "<CustomHeaders><Header Name=\"Defs.bi\"/><Header Name=\"NoExtension\"/></CustomHeaders>"));
  ASSERT_TRUE(contents);
  const std::vector<std::string> inlined = {
      "KroCfg.xml", "KroVar.xml", "KroVR.xml",   "KroTable.xml", "KroVarDetail.xml", "ProjectDefine.bi",
      "Defs.bi",    "Defs.xml",   "NoExtension", "Plain.bas",    "Plain.xml",        "Zero.bas",
      "Zero.xml",   "One.bas",    "One.xml",     "Crc.xml",      "Upper.xml",        "ab",
      "ab.xml"};
  EXPECT_EQ(InlineFileNames(*contents), inlined);
  std::vector<std::string> named = inlined;
  for (const char* separate : {"Crc.enc", "Upper.BAS", "a.lib", "b.lib", "d.lib"}) named.emplace_back(separate);
  EXPECT_EQ(NamedFiles(*contents), named);
}

TEST(ProjectContents, RefusesWhatItCannotRead) {
  for (const std::string& text : {std::string(), std::string("<Project><Programs>"), ProjectWith(""),
                                  std::string("<Other><Programs/></Other>"),
                                  ProjectWith("<Programs><Program EncyptionCRC=\"0\"/></Programs>"),
                                  ProjectWith("<Programs/><CustomHeaders><Header/></CustomHeaders>")}) {
    EXPECT_FALSE(ReadProjectContents(text)) << text;
  }
  EXPECT_TRUE(ReadProjectContents(kEmptyProject));
}

TEST(ProjectContents, NestingIsNeverCountedShort) {
  const auto levels = [](int n) {
    std::string text = "<Project><Programs/>";
    for (int i = 0; i < n; ++i) text += "<x>";
    for (int i = 0; i < n; ++i) text += "</x>";
    return text + "</Project>";
  };
  // Project and 255 levels inside it are read; one more is refused unread.
  EXPECT_TRUE(ReadProjectContents(levels(static_cast<int>(kMaxProjectNesting) - 1)));
  EXPECT_FALSE(ReadProjectContents(levels(static_cast<int>(kMaxProjectNesting))));
  const struct {
    const char* text;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {"<a><b><c/></b></a>", 3, false},
      {"<a><b><c/></b></a>", 1, true},
      {"<a/><b/><c></c>", 1, false},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a></a>", 1, false},
      {"<a><!-- <b><c> --></a>", 1, false},
      {"<a><![CDATA[<b><c>]]></a>", 1, false},
      {"<a x='>' y=\"/>\"><b/></a>", 1, true},
      {"<a x='>'><b x=\"/\"></b></a>", 1, true},
      {"<a><b>", 1, true},
      {"<a><b", 1, true},
  };
  for (const auto& test : cases) EXPECT_EQ(NestedDeeperThan(test.text, test.limit), test.deeper) << test.text;
}

}  // namespace
}  // namespace kro::sim::testing
