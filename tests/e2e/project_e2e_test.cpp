// A whole project through the library and the simulator: created on the PC, filled with a
// program and its companion, sent to the controller, fetched back into another directory
// byte for byte, and run there.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim_fixture.h"

namespace kro::e2e {
namespace {

class Projects : public SimTest {
 protected:
  // Every regular file under `dir`, by its path relative to it, with its bytes.
  std::map<std::string, std::string> Files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    }
    return files;
  }
};

TEST_F(Projects, CreateDownloadUploadAndRun) {
  StartAndConnect();
  ASSERT_EQ(KRO_PrjNew(pc.c_str(), "Demo"), KRO_OK) << "created on the PC and sent to the controller";

  // A program and its companion, listed in the project file as program management would.
  WritePc("Demo/Main.bas", "FOR i = 1 TO 3\n  PRINT \"tick \"; i\nNEXT i\n");
  WritePc("Demo/Main.xml", "<Program><Comment>three ticks</Comment></Program>\n");
  WritePc("Demo/KroCfg.xml", "<Config/>\n");
  WritePc("Demo/Demo.kroprj",
          "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n"
          "    <Program TaskType=\"0\" Name=\"Main.bas\" EncyptionCRC=\"0\"/>\n  </Programs>\n</Project>\n");
  ASSERT_EQ(KRO_PrjDownload(pc.c_str(), "Demo"), KRO_OK);

  const std::filesystem::path back = root / "back";
  std::filesystem::create_directories(back);
  ASSERT_EQ(KRO_PrjUpload(back.string().c_str(), "Demo"), KRO_OK);
  EXPECT_EQ(Files(back / "Demo"), Files(root / "pc" / "Demo")) << "every file came back unchanged";

  ASSERT_EQ(KRO_RtCompile("Main"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("Main"), KRO_OK);
  ASSERT_TRUE(WaitForState("Main", "3"));
  EXPECT_EQ(Messages("Main"), "tick 1\ntick 2\ntick 3\n");
}

// Program management keeps the controller's project in step: a new program, its source sent
// once written, then compiled and run there by name; a rename reaches the controller too.
TEST_F(Projects, ANewProgramRunsOnTheController) {
  StartAndConnect();
  ASSERT_EQ(KRO_PrjNew(pc.c_str(), "Work"), KRO_OK);
  const std::string dir = pc + "/Work";
  ASSERT_EQ(KRO_PrgNew(dir.c_str(), "Hello.bas"), KRO_OK);
  WritePc("Work/Hello.bas", "PRINT \"hello\"\n");
  ASSERT_EQ(KRO_FileDownload(dir.c_str(), "Hello.bas"), KRO_OK);
  ASSERT_EQ(KRO_RtCompile("Hello"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("Hello"), KRO_OK);
  ASSERT_TRUE(WaitForState("Hello", "3"));
  EXPECT_EQ(Messages("Hello"), "hello\n");

  ASSERT_EQ(KRO_PrgRename(dir.c_str(), "Hello.bas", "Greet.bas"), KRO_OK);
  ASSERT_EQ(KRO_RtCompile("Greet"), KRO_OK);
  // The whole project, fetched back, is what the PC holds.
  const std::filesystem::path back = root / "back";
  std::filesystem::create_directories(back);
  ASSERT_EQ(KRO_PrjUpload(back.string().c_str(), "Work"), KRO_OK);
  EXPECT_EQ(ReadFile(back / "Work" / "Work.kroprj"), ReadFile(root / "pc" / "Work" / "Work.kroprj"));
  EXPECT_EQ(ReadFile(back / "Work" / "Greet.bas"), "PRINT \"hello\"\n");
}

// An encrypted copy of a project, sent to a controller that holds the key, runs there; the
// plain source never leaves the PC.
TEST_F(Projects, AnEncryptedProjectRunsOnAControllerWithTheKey) {
  options.decryptionKey = "cell key 7";
  StartAndConnect();
  WritePc("Plain/Plain.kroprj",
          "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project>\n  <Programs>\n"
          "    <Program TaskType=\"0\" Name=\"Secret.bas\"/>\n  </Programs>\n</Project>\n");
  WritePc("Plain/Secret.bas", "PRINT \"only with the key\"\n");
  ASSERT_EQ(KRO_PrjEncrypt((pc + "/Plain").c_str(), (pc + "/Sealed").c_str(), nullptr, 0, "cell key 7"), KRO_OK);
  EXPECT_FALSE(std::filesystem::exists(root / "pc" / "Sealed" / "Secret.bas"));
  ASSERT_EQ(KRO_PrjDownload(pc.c_str(), "Sealed"), KRO_OK);
  EXPECT_FALSE(std::filesystem::exists(Flash() / "project" / "Secret.bas")) << "the controller got the sealed source";
  ASSERT_EQ(KRO_RtCompile("Secret"), KRO_OK);
  ASSERT_EQ(KRO_RtRun("Secret"), KRO_OK);
  ASSERT_TRUE(WaitForState("Secret", "3"));
  EXPECT_EQ(Messages("Secret"), "only with the key\n");
  EXPECT_EQ(KRO_DelDecryptedSrc("Secret"), KRO_OK);

  // Fetched back, the project holds the sealed source and the digests, not the plain text.
  const std::filesystem::path back = root / "back";
  std::filesystem::create_directories(back);
  ASSERT_EQ(KRO_PrjUpload(back.string().c_str(), "Sealed"), KRO_OK);
  EXPECT_EQ(ReadFile(back / "Sealed" / "Secret.enc"), ReadFile(root / "pc" / "Sealed" / "Secret.enc"));
  EXPECT_FALSE(std::filesystem::exists(back / "Sealed" / "Secret.bas"));
}

}  // namespace
}  // namespace kro::e2e
