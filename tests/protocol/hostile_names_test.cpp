// Names the host gives travel as fields of a command, unescaped: a "|" in one would split it
// and add fields of the caller's making. Every export that sends such a name refuses one that
// holds "|", before anything is sent or changed on the PC; the texts a host composes as
// command content on purpose still go out as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/process_link.h"
#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

// Every file under `root` with its content, so that a test sees any change on the PC.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    files[path] = entry.is_directory() ? "<directory>" : ReadBytes(path).value_or("<unreadable>");
  }
  return files;
}

// Takes a file send whatever its name holds: the size is the field before the digest, so a
// name that split into more fields cannot make this side wait for bytes that never come.
Handler TakeFileNamedAnyhow(const std::string& replyName) {
  return [=](const std::string& payload, FakeConnection& c) {
    const Strings fields = Fields(payload);
    c.readRaw(fields.size() >= 4 ? ParseHex(fields[fields.size() - 2]) : 0);
    c.reply(replyName + "|00000000");
  };
}

std::string ProjectWithMain() {
  return "<?xml version=\"1.0\"?>\n<Project><Programs>"
         "<Program Name=\"Main.bas\" TaskType=\"0\" EncyptionCRC=\"0\"/></Programs></Project>\n";
}

// A file whose name holds "|" and projects whose names do, each complete enough that only
// its name could stop it from being sent, and a project of a plain name. Windows has no such
// file names; the names are refused before any file is looked at, so the rows hold there too.
void MakeProject(const TempDir& root, const std::string& name) {
  std::filesystem::create_directory(root.path() / name);
  WriteBytes(root / (name + "/" + name + ".kroprj"), ProjectWithMain());
  WriteBytes(root / (name + "/Main.bas"), "PRINT 1\n");
}
void MakeFiles(const TempDir& root) {
  MakeProject(root, "Demo");
#if !defined(_WIN32)
  WriteBytes(root / "a|b.txt", "abc");
  MakeProject(root, "De|mo");
  MakeProject(root, "P|x");
#endif
  ProcessLink().projectLists().programs = {"Main.bas"};
}

class HostileNames : public LinkTest {
 protected:
  void SetUp() override {
    Connect(fake);
    fake.on("DownFile", TakeFileNamedAnyhow("DownFile"));
    fake.on("DownFileUncheck", TakeFileNamedAnyhow("DownFileUncheck"));
  }
};

TEST_F(HostileNames, EveryExportRefusesANameWithASeparatorBeforeAnythingIsSent) {
  const char* name = "main|x";
  const char* file = "a|b.txt";
  char buffer[64];
  uint32_t length = 0;
  uint32_t debugValue = 0;
  uint64_t total = 0;
  struct Row {
    const char* label;
    std::function<uint32_t(const TempDir& root)> call;
  };
  // Each row runs in a directory of its own, made afresh, so that no row sees another's effects.
  const std::vector<Row> rows = {
      {"RtCompile", [&](const TempDir&) { return KRO_RtCompile(name); }},
      {"RtRlsCompile", [&](const TempDir&) { return KRO_RtRlsCompile(name); }},
      {"RtDbCompile", [&](const TempDir&) { return KRO_RtDbCompile(name); }},
      {"RtRun", [&](const TempDir&) { return KRO_RtRun(name); }},
      {"RtStop", [&](const TempDir&) { return KRO_RtStop(name); }},
      {"RtDbInit", [&](const TempDir&) { return KRO_RtDbInit(name); }},
      {"RtDbQuit", [&](const TempDir&) { return KRO_RtDbQuit(name); }},
      {"RtDbBreakpoint", [&](const TempDir&) { return KRO_RtDbBreakpoint(name, 12); }},
      {"RtDbClearpoint", [&](const TempDir&) { return KRO_RtDbClearpoint(name, 12); }},
      {"RtDbDeletepoints", [&](const TempDir&) { return KRO_RtDbDeletepoints(name); }},
      {"DelDecryptedSrc", [&](const TempDir&) { return KRO_DelDecryptedSrc(name); }},
      {"RtDbRun", [&](const TempDir&) { return KRO_RtDbRun(name, &debugValue); }},
      {"RtDbContinue", [&](const TempDir&) { return KRO_RtDbContinue(name, &debugValue); }},
      {"RtDbStep", [&](const TempDir&) { return KRO_RtDbStep(name, &debugValue); }},
      {"RtDbNext", [&](const TempDir&) { return KRO_RtDbNext(name, &debugValue); }},
      {"RtDbPause", [&](const TempDir&) { return KRO_RtDbPause(name, &debugValue); }},
      {"RtGetDbgLocalVars, program",
       [&](const TempDir&) { return KRO_RtGetDbgLocalVars(name, "f", buffer, &length); }},
      {"RtGetDbgLocalVars, scope",
       [&](const TempDir&) { return KRO_RtGetDbgLocalVars("main", "f|x", buffer, &length); }},
      {"RtGetDbgLocalVarsSized",
       [&](const TempDir&) { return KRO_RtGetDbgLocalVarsSized(name, "f", buffer, sizeof buffer, &length); }},
      {"GetPrgInfo, asked of the controller",
       [&](const TempDir&) { return KRO_GetPrgInfo(name, 5, buffer, &length); }},
      {"GetPrgInfo, the task's state",
       [&](const TempDir&) { return KRO_GetPrgInfo(name, KRO_PRGINFO_STATE, buffer, &length); }},
      {"GetPrgInfoSized", [&](const TempDir&) { return KRO_GetPrgInfoSized(name, 5, buffer, sizeof buffer, &length); }},
      {"GetFileInfo", [&](const TempDir&) { return KRO_GetFileInfo(file, 0, buffer, &length); }},
      {"GetFileInfoSized",
       [&](const TempDir&) { return KRO_GetFileInfoSized(file, 1, buffer, sizeof buffer, &length); }},
      {"GetKROFiles", [&](const TempDir& root) { return KRO_GetKROFiles((root / "in|coming").c_str(), &total); }},
      {"AnyFileUpload", [&](const TempDir& root) { return KRO_AnyFileUpload(root.str().c_str(), file); }},
      {"FileUpload", [&](const TempDir& root) { return KRO_FileUpload(root.str().c_str(), file); }},
      {"FileDownload", [&](const TempDir& root) { return KRO_FileDownload(root.str().c_str(), file); }},
      {"PrjDownload", [&](const TempDir& root) { return KRO_PrjDownload(root.str().c_str(), "P|x"); }},
      {"PrjNew", [&](const TempDir& root) { return KRO_PrjNew(root.str().c_str(), "New|x"); }},
      {"PrgNew, program", [&](const TempDir& root) { return KRO_PrgNew((root / "Demo").c_str(), "New|x.bas"); }},
      {"PrgNew, project", [&](const TempDir& root) { return KRO_PrgNew((root / "De|mo").c_str(), "New.bas"); }},
      {"PrgCopy, new name",
       [&](const TempDir& root) { return KRO_PrgCopy((root / "Demo").c_str(), "Main.bas", "Co|py.bas"); }},
      {"PrgCopy, project",
       [&](const TempDir& root) { return KRO_PrgCopy((root / "De|mo").c_str(), "Main.bas", "Copy.bas"); }},
      {"PrgRename, new name",
       [&](const TempDir& root) { return KRO_PrgRename((root / "Demo").c_str(), "Main.bas", "Re|named.bas"); }},
      {"PrgRename, project",
       [&](const TempDir& root) { return KRO_PrgRename((root / "De|mo").c_str(), "Main.bas", "Renamed.bas"); }},
      {"PrgDelete, project", [&](const TempDir& root) { return KRO_PrgDelete((root / "De|mo").c_str(), "Main.bas"); }},
      {"SetPrgType, project",
       [&](const TempDir& root) { return KRO_SetPrgType((root / "De|mo").c_str(), "Main.bas", 1); }},
  };
  for (const Row& row : rows) {
    const TempDir root;
    MakeFiles(root);
    const std::size_t sentBefore = fake.commandsAfterConnect().size();
    const auto disk = Snapshot(root.path());
    EXPECT_EQ(row.call(root), KRO_E_INVALID_ARGUMENT) << row.label;
    EXPECT_EQ(SentSoFar(fake).size(), sentBefore) << row.label << ": a frame went out";
    EXPECT_TRUE(Snapshot(root.path()) == disk) << row.label << ": the PC side changed";
  }
}

TEST_F(HostileNames, TheLockFlagAndTheConnectionStateAreStillTestedFirst) {
  const TempDir root;
  MakeFiles(root);
  uint32_t debugValue = 0;
  SetState(0);
  EXPECT_EQ(KRO_RtCompile("main|x"), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_GetFileInfo("a|b", 0, nullptr, nullptr), KRO_E_NOT_CONNECTED);
  KRO_SockDisconnect();
  FakeController locked(LockedController());
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", locked.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(KRO_RtDbStep("main|x", &debugValue), KRO_E_LOCKED);
  EXPECT_EQ(KRO_PrgNew((root / "Demo").c_str(), "New|x.bas"), KRO_E_LOCKED);
  KRO_SockDisconnect();
}

#if !defined(_WIN32)  // no file of such a name can exist on Windows
TEST_F(HostileNames, ProgramNamesThatAreNotSentMayHoldASeparator) {
  // Neither the program copied from, nor the one renamed away, retyped or taken out of the
  // project is named on the wire: only new program files and the project file are sent.
  const TempDir root;
  MakeFiles(root);
  const std::string demo = root / "Demo";
  WriteBytes(root / "Demo/Old|name.bas", "PRINT 2\n");
  WriteBytes(root / "Demo/Gone|name.bas", "PRINT 3\n");
  ProcessLink().projectLists().programs = {"Main.bas", "Old|name.bas", "Gone|name.bas"};
  EXPECT_EQ(KRO_PrgCopy(demo.c_str(), "Old|name.bas", "Copy.bas"), KRO_OK);
  EXPECT_EQ(KRO_PrgRename(demo.c_str(), "Old|name.bas", "Fixed.bas"), KRO_OK);
  EXPECT_EQ(KRO_SetPrgType(demo.c_str(), "Gone|name.bas", 2), KRO_OK);
  EXPECT_EQ(KRO_PrgDelete(demo.c_str(), "Gone|name.bas"), KRO_OK);
  const Strings sent = SentSoFar(fake);
  EXPECT_EQ(sent.size(), 6u) << "Copy.bas, Fixed.bas and the project file four times";
  for (const std::string& command : sent) EXPECT_EQ(command.find("name.bas"), std::string::npos) << command;
}
#endif

TEST_F(HostileNames, ComposedCommandContentStillCarriesItsSeparators) {
  char reply[64];
  uint32_t length = 0;
  fake.reply("Command", "Command|00000000|done|");
  EXPECT_EQ(KRO_Command("Run|main|", reply, &length), KRO_OK);
  EXPECT_EQ(std::string(reply, length), "done");
  EXPECT_EQ(KRO_CommandSized("Stop|main|", reply, sizeof reply, &length), KRO_OK);
  EXPECT_EQ(KRO_SetCtrInfo(40, "a|b|", 4), KRO_OK);
  EXPECT_EQ(KRO_SetMotionInfo(1, 2, "x|y", 3), KRO_OK);
  const Strings sent = SentSoFar(fake);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "Command|Run|main|");
  EXPECT_EQ(sent[1], "Command|Stop|main|");
  EXPECT_EQ(sent[2], "SetVeskInfo|40|a|b|");
  EXPECT_EQ(sent[3], "SetMotionVars|1|2|x|y");
}

}  // namespace
}  // namespace kro::testing
