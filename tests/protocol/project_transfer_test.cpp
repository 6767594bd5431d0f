// Whole projects against the fake controller: what a download puts on the wire, what an upload
// stores from the controller's reply, and what project creation sends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

// name|content|digest, as the project commands carry a file.
std::string Triple(const std::string& name, const std::string& content) {
  // The digest always matches the content here. A test that wants a mismatch has to spell out the
  // three fields itself.
  return name + "|" + content + "|" + ReferenceMd5(content);
}

// The members are public because the table of failure cases calls them through a Projects
// reference from lambdas inside a derived test class, where protected access would not compile.
class Projects : public LinkTest {
 public:
  void SetUp() override {
    Connect(fake);
    // Success is the default for both commands. A test that needs a refusal registers another
    // reply under the same name, which then takes effect.
    fake.reply("BackUpProject", "BackUpProject|00000000");
    fake.reply("DownProject", "DownProject|00000000");
    fake.on("DownFileUncheck", TakeFile("DownFileUncheck"));
  }

  // A project P in root/P with the given project file and files.
  void MakeProject(const std::string& programs, const std::string& more = "") {
    std::filesystem::create_directory(root.path() / "P");
    // The exact text is kept because a download carries the project file's content and digest, and
    // the expected commands are built from this copy.
    projectFile = "<?xml version=\"1.0\"?>\n<Project><Programs>" + programs + "</Programs>" + more + "</Project>\n";
    WriteBytes(Dir() + "/P.kroprj", projectFile);
  }
  void Put(const std::string& name, const std::string& content) { WriteBytes(Dir() + "/" + name, content); }
  void Reply(const std::string& name, const std::string& payload) { fake.reply(name, payload); }
  std::string Dir() const { return root / "P"; }

  TempDir root;
  std::string projectFile;
};

// After the project file come KroVar.xml and ProjectDefine.bi, then each header and each program,
// followed by its .xml companion. The CRC of "0" counts as not encrypted, so Main.bas travels as
// plain text, and Other.bas stays behind because the project does not name it.
TEST_F(Projects, DownloadAnnouncesItselfThenSendsTheTextFilesInOrder) {
  MakeProject("<Program Name=\"Main.bas\" EncyptionCRC=\"0\"/>", "<CustomHeaders><H Name=\"Defs.bi\"/></CustomHeaders>");
  Put("Main.bas", "PRINT 1\n");
  Put("Main.xml", "<m/>");
  Put("Defs.bi", "CONST A = 1");
  Put("Defs.xml", "<d/>");
  Put("ProjectDefine.bi", "DEF");
  Put("KroVar.xml", "<v/>");
  Put("Other.bas", "not in the project");
  fake.push("TaskState|Main|1|");
  // The table must hold a task before the download, or finding it empty afterwards would prove
  // nothing.
  ASSERT_TRUE(Eventually([] { return !StatusNow().tasks.empty(); }));

  ASSERT_EQ(KRO_PrjDownload(root.str().c_str(), "P"), KRO_OK);
  EXPECT_EQ(SentSoFar(fake), (Strings{"BackUpProject|",
                                      "DownProject|" + Triple("P.kroprj", projectFile) + "|" +
                                          Triple("KroVar.xml", "<v/>") + "|" + Triple("ProjectDefine.bi", "DEF") + "|" +
                                          Triple("Defs.bi", "CONST A = 1") + "|" + Triple("Defs.xml", "<d/>") + "|" +
                                          Triple("Main.bas", "PRINT 1\n") + "|" + Triple("Main.xml", "<m/>")}));
  EXPECT_TRUE(StatusNow().tasks.empty()) << "the task table is emptied after a download";
  EXPECT_EQ(ProcessLink().projectLists().programs, Strings{"Main.bas"});
}

TEST_F(Projects, LibrariesAndEncryptedSourcesTravelOneByOneBeforeTheProject) {
  // An absolute path outside the project directory: the file is read from there but sent under its
  // bare name, motion.lib. The relative rel.lib is found in the project directory.
  const std::string library = root / "motion.lib";
  // The CRC "ab12" marks Axis.bas as encrypted, so Axis.enc is sent in its place. An empty CRC,
  // like "0", means a plain source.
  MakeProject("<Program Name=\"Axis.bas\" EncyptionCRC=\"ab12\"/><Program Name=\"Plain\" EncyptionCRC=\"\"/>",
              "<CustomLibraries><Library>" + library + "</Library><Library>rel.lib</Library></CustomLibraries>"
              "<CustomHeaders><H Name=\"NoExt\"/></CustomHeaders>");
  WriteBytes(library, "LIB");
  Put("rel.lib", "REL");
  Put("Axis.enc", "ENC");
  Put("Axis.bas", "the plain source stays home");
  Put("Axis.xml", "<a/>");
  Put("Plain", "P");
  Put("NoExt", "N");

  ASSERT_EQ(KRO_PrjDownload(root.str().c_str(), "P"), KRO_OK);
  // The sizes are eight hexadecimal digits, 00000003 for each of these three-byte files. All
  // separate files go out after the backup request and before the project itself.
  EXPECT_EQ(SentSoFar(fake),
            (Strings{"BackUpProject|", "DownFileUncheck|motion.lib|00000003|" + ReferenceMd5("LIB"),
                     "DownFileUncheck|rel.lib|00000003|" + ReferenceMd5("REL"),
                     "DownFileUncheck|Axis.enc|00000003|" + ReferenceMd5("ENC"),
                     "DownProject|" + Triple("P.kroprj", projectFile) + "|" + Triple("NoExt", "N") + "|" +
                         Triple("Axis.xml", "<a/>") + "|" + Triple("Plain", "P")}))
      << "a header without .bi is sent once; an encrypted program's companion goes inline";
}

// The local problems, such as missing files or a separator in the content, expect no command at
// all: they are found before the backup request. Only a refusal by the controller leaves commands
// on the wire.
TEST_F(Projects, DownloadFailuresAndWhatIsSentBeforeThem) {
  const struct {
    const char* label;
    std::function<void(Projects&)> arrange;
    uint32_t result;
    Strings sent;
  } cases[] = {
      {"no project file", [](Projects&) {}, KRO_E_PROJECT_MISSING, {}},
      {"missing source", [](Projects& t) { t.MakeProject("<P Name=\"Main.bas\" EncyptionCRC=\"\"/>"); },
       KRO_E_PROJECT_SOURCE_MISSING, {}},
      {"missing library",
       [](Projects& t) { t.MakeProject("", "<CustomLibraries><Library>gone.lib</Library></CustomLibraries>"); },
       KRO_E_LIBRARY_MISSING, {}},
      {"unreadable project file", [](Projects& t) { t.MakeProject("<P TaskType=\"1\"/>"); },
       KRO_E_PROJECT_CHECK_UNREADABLE, {}},
      {"a \"|\" in a file",
       [](Projects& t) {
         // The separator inside a file's content would split it into two fields and shift all that
         // follow, so the download has to stop before sending.
         t.MakeProject("<P Name=\"Main.bas\" EncyptionCRC=\"\"/>");
         t.Put("Main.bas", "A|B");
       },
       KRO_E_CONTENT_HAS_SEPARATOR, {}},
#if !defined(_WIN32)  // no file of such a name can exist on Windows
      {"a \"|\" in a file name",
       [](Projects& t) {
         // A name is a field of the command just as the content is, so a separator in it is
         // refused with the same code.
         t.MakeProject("<P Name=\"A|B.bas\" EncyptionCRC=\"\"/>");
         t.Put("A|B.bas", "x");
       },
       KRO_E_CONTENT_HAS_SEPARATOR, {}},
#endif
      {"BackUpProject refused",
       [](Projects& t) {
         // An encrypted source is present and would be sent on its own next. The expected list
         // shows that it is not sent once the backup is refused.
         t.MakeProject("<P Name=\"A.bas\" EncyptionCRC=\"xy\"/>");
         t.Put("A.enc", "E");
         t.Reply("BackUpProject", "BackUpProject|A0000001");
       },
       0xA0000001, {"BackUpProject|"}},
      {"project refused",
       [](Projects& t) {
         t.MakeProject("");
         t.Reply("DownProject", "DownProject|A0000004");
       },
       0xA0000004, {"BackUpProject|", "DownProject|" + Triple("P.kroprj", "<?xml version=\"1.0\"?>\n<Project><Programs></Programs></Project>\n")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases use the same directory, and files left by one could supply what the next expects
    // to be missing.
    std::filesystem::remove_all(Dir());
    // The marker exchange of this count stays among the commands sent.
    const std::size_t before = SentSoFar(fake).size() + 1;
    c.arrange(*this);
    // The check after the call needs a task in the table beforehand to show that a failed download
    // does not clear it.
    fake.push("TaskState|T|2|");
    ASSERT_TRUE(Eventually([] { return !StatusNow().tasks.empty(); }));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(KRO_PrjDownload(root.str().c_str(), "P"), c.result);
    ::testing::internal::GetCapturedStdout();
    const Strings sent = SentSoFar(fake);
    // The connection is shared by all cases, so only the commands sent since this case began are
    // compared.
    EXPECT_EQ(Strings(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.sent);
    EXPECT_FALSE(StatusNow().tasks.empty()) << "a failed download leaves the task table";
    // Undoes a refusal scripted by this case, which would otherwise make the next one fail for the
    // wrong reason.
    fake.reply("BackUpProject", "BackUpProject|00000000");
    fake.reply("DownProject", "DownProject|00000000");
  }
}

// The reply's first triple is the project file, and it is stored as P.kroprj whatever name it
// carries. Plain files come inline in the reply, while the encrypted source and the libraries are
// fetched one by one afterwards.
TEST_F(Projects, UploadStoresTheReplyFetchesTheSeparateFilesAndLoadsTheLists) {
  const std::string library = "D:\\elsewhere\\motion.lib";  // a project made on another system
  const std::string project =
      "<?xml version=\"1.0\"?>\n<Project>\n <Programs>\n  <Program Name=\"Main.bas\" EncyptionCRC=\"0\"/>\n"
      "  <Program Name=\"Axis.bas\" EncyptionCRC=\"c0ffee\"/>\n </Programs>\n <CustomLibraries>\n  <Library>" +
      library + "</Library>\n  <Library>missing.lib</Library>\n </CustomLibraries>\n</Project>\n";
  fake.reply("LoadProject", "LoadProject|00000000|" + Triple("Whatever.kroprj", project) + "|" +
                                Triple("Main.bas", "PRINT 1") + "|" + Triple("Main.xml", ""));
  // The encrypted source and the first library come as raw content; the second is refused.
  fake.on("GetFileInfo", [](const std::string& payload, FakeConnection& c) {
    const auto fields = Fields(payload);
    const std::string content = fields[1] == "Axis.enc" ? "ENC!" : "LIBRARY";
    // This refusal does not fail the upload: the call below still returns KRO_OK, and missing.lib
    // is simply absent from the directory.
    if (fields[1] == "missing.lib") return c.reply("GetFileInfo|A0000003|");
    // The third field selects the answer: "0" asks for the digest, anything else gets the size in
    // decimal, 4 for "ENC!" and 7 for "LIBRARY".
    c.reply("GetFileInfo|00000000|" + (fields[2] == "0" ? ReferenceMd5(content) : std::to_string(content.size())) + "|");
  });
  fake.on("LoadFileContext", [](const std::string& payload, FakeConnection& c) {
    // The content goes back without a frame or a result code, so the size learned beforehand is
    // what tells the reader where it ends.
    c.raw(Fields(payload)[1] == "Axis.enc" ? "ENC!" : "LIBRARY");
  });

  ASSERT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), KRO_OK);
  // Main.xml came with empty content and is still created. Of the encrypted program only Axis.enc
  // exists, with no Axis.bas beside it.
  EXPECT_EQ(Entries(Dir()), (std::set<std::string>{"P.kroprj", "Main.bas", "Main.xml", "Axis.enc", "motion.lib"}));
  EXPECT_EQ(ReadBytes(Dir() + "/Main.bas"), "PRINT 1");
  EXPECT_EQ(ReadBytes(Dir() + "/Axis.enc"), "ENC!");
  // The stored project file differs from the one received in two places: the declaration gains an
  // encoding, and the fetched library's path is cut to its name. The indentation stays as it was.
  EXPECT_EQ(ReadBytes(Dir() + "/P.kroprj"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n <Programs>\n"
            "  <Program Name=\"Main.bas\" EncyptionCRC=\"0\"/>\n  <Program Name=\"Axis.bas\" EncyptionCRC=\"c0ffee\"/>\n"
            " </Programs>\n <CustomLibraries>\n  <Library>motion.lib</Library>\n  <Library>missing.lib</Library>\n"
            " </CustomLibraries>\n</Project>\n")
      << "a fetched library is named bare, a failed one keeps its text";
  EXPECT_EQ(SentSoFar(fake).front(), "LoadProject|");
  // The list names an encrypted program by its .enc file, although the project file goes on
  // calling it Axis.bas.
  EXPECT_EQ(ProcessLink().projectLists().programs, (Strings{"Main.bas", "Axis.enc"}));
  EXPECT_EQ(ProcessLink().projectLists().libraries, (Strings{"motion.lib", "missing.lib"}));
}

TEST_F(Projects, UploadRefusesBeforeWritingAnything) {
  const std::string plain = "<Project><Programs/></Project>";
  // The CRC makes the program one that has to be fetched separately, so its name would become a
  // path on the PC without ever being a name in the reply's triples.
  const auto encrypted = [](const std::string& name) {
    return "<Project><Programs><P Name=\"" + name + "\" EncyptionCRC=\"ab\"/></Programs></Project>";
  };
  // Each body is what follows "LoadProject|" in the reply. Apart from the first two cases, each
  // starts with a success code and a valid project file, so the refusal must come from what is
  // wrong later in the reply or inside the project.
  const struct {
    const char* label;
    std::string body;
    uint32_t result;
  } cases[] = {
      {"controller code", "A0000003|" + Triple("P.kroprj", plain), 0xA0000003},
      {"no fields", "", KRO_E_COMMUNICATION},
      {"short triple", "00000000|" + Triple("P.kroprj", plain) + "|Main.bas|x", KRO_E_COMMUNICATION},
      {"trailing separator", "00000000|" + Triple("P.kroprj", plain) + "|", KRO_E_COMMUNICATION},
      {"climbing name", "00000000|" + Triple("P.kroprj", plain) + "|" + Triple("../up.bas", "x"), KRO_E_UNSAFE_NAME},
      {"absolute name", "00000000|" + Triple("P.kroprj", plain) + "|" + Triple(root / "abs.bas", "x"),
       KRO_E_UNSAFE_NAME},
      {"drive name", "00000000|" + Triple("P.kroprj", plain) + "|" + Triple("C:x.bas", "x"), KRO_E_UNSAFE_NAME},
      {"empty name", "00000000|" + Triple("P.kroprj", plain) + "|" + Triple("", "x"), KRO_E_UNSAFE_NAME},
      {"climbing program", "00000000|" + Triple("P.kroprj", encrypted("../../evil.bas")), KRO_E_UNSAFE_NAME},
      {"climbing library",
       "00000000|" + Triple("P.kroprj", "<Project><Programs/><CustomLibraries><Library>a/..</Library>"
                                        "</CustomLibraries></Project>"),
       KRO_E_UNSAFE_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty body also drops the separator, leaving the bare command name without even a result
    // code.
    fake.reply("LoadProject", "LoadProject" + std::string(c.body.empty() ? "" : "|") + c.body);
    EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), c.result);
    EXPECT_EQ(Entries(root.path()), std::set<std::string>{"P"}) << "nothing beside the project directory";
    // P.kroprj is first in these replies and yet is not on the disk, so all names are checked
    // before the first file is written. The directory P itself is created even so.
    EXPECT_TRUE(Entries(Dir()).empty());
  }
}

// Digests, unlike names, are checked file by file while storing. The project file and A.bas are
// already written when B.bas, whose digest belongs to other content, stops the upload.
TEST_F(Projects, AMismatchKeepsTheFilesStoredBeforeIt) {
  const std::string project = "<Project><Programs/></Project>";
  fake.reply("LoadProject", "LoadProject|00000000|" + Triple("x", project) + "|" + Triple("A.bas", "a") +
                                "|B.bas|b|" + ReferenceMd5("not b"));
  EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), KRO_E_DIGEST_MISMATCH);
  EXPECT_EQ(Entries(Dir()), (std::set<std::string>{"P.kroprj", "A.bas"})) << "the mismatching file is not stored";

  // A reply of the code alone goes on with the project file already there.
  fake.reply("LoadProject", "LoadProject|00000000");
  EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), KRO_OK);
  // With neither a project file in the reply nor one on the disk, there is nothing to load the
  // lists from.
  std::filesystem::remove(Dir() + "/P.kroprj");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "P"), KRO_E_LISTS_NOT_LOADED);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Projects, CreationWhileConnectedSendsTheNewProjectFileAlone) {
  fake.reply("DownProject", "DownProject|0000002A");
  // The missing directory "outer" is created too, and the project file is named after the last
  // part, Inner. The controller's code 2A is returned even though the files on the PC are made.
  ASSERT_EQ(KRO_PrjNew(root.str().c_str(), "outer/Inner"), 0x2Au);
  const std::string expected = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs/>\n</Project>\n";
  EXPECT_EQ(ReadBytes(root / "outer/Inner/Inner.kroprj"), expected);
  // Unlike a download, creation sends no backup request first.
  EXPECT_EQ(SentSoFar(fake), Strings{"DownProject|" + Triple("Inner.kroprj", expected)});
}

TEST(ProjectCreation, OfflineOnThePCAloneAndRefusedInStateTwoOrLocked) {
  TempDir root;
  WriteBytes(root / "Old.bas", "x");
  ASSERT_EQ(KRO_PrjNew(root.str().c_str(), "N"), KRO_OK);
  EXPECT_TRUE(ReadBytes(root / "N/N.kroprj"));
  WriteBytes(root / "N/Main.bas", "kept");
  ASSERT_EQ(KRO_PrjNew(root.str().c_str(), "N"), KRO_OK) << "an existing project directory is reused";
  EXPECT_EQ(ReadBytes(root / "N/Main.bas"), "kept");
  // The parent directory has to exist already; only directories within the project name are
  // created.
  EXPECT_EQ(KRO_PrjNew((root / "missing").c_str(), "N"), KRO_E_FILE_MISSING);
  EXPECT_EQ(KRO_PrjNew((root / "Old.bas").c_str(), "N"), KRO_E_FILE_MISSING) << "a file is no directory";
  EXPECT_EQ(KRO_PrjNew(root.str().c_str(), nullptr), KRO_E_INVALID_ARGUMENT);

  HostSetsState('2');
  EXPECT_EQ(KRO_PrjNew(root.str().c_str(), "M"), KRO_E_NOT_CONNECTED);
  ProcessLink().setLockFlag(1);
  // The state is still 2 here, so this result shows that the lock is checked before the state.
  EXPECT_EQ(KRO_PrjNew(root.str().c_str(), "M"), KRO_E_LOCKED);
  EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "M"), KRO_E_LOCKED);
  EXPECT_EQ(KRO_PrjDownload(root.str().c_str(), "M"), KRO_E_LOCKED);
  ProcessLink().setLockFlag(0);
  // State 0 allows creating a project on the PC, as at the start of this test, but a transfer
  // needs the connection and is refused.
  HostSetsState('0');
  EXPECT_EQ(KRO_PrjUpload(root.str().c_str(), "M"), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_PrjDownload(root.str().c_str(), "M"), KRO_E_NOT_CONNECTED);
  // None of the refused calls got as far as creating the project directory.
  EXPECT_FALSE(std::filesystem::exists(root / "M"));
}

}  // namespace
}  // namespace kro::testing
