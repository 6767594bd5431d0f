// What a hostile controller must not be able to do with the PC's files: make a later download
// send a host file it was never given, plant a file where the host named no directory, or
// replace a good file with one that fails its digest. Each row ends by looking at what the fake
// controller received and at what is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/process_link.h"
#include "command_test.h"
#include "kro.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;
using Names = std::set<std::string>;

// The content of a host file outside every project: no controller may ever receive it.
constexpr char kSecret[] = "SENTINEL: the host's own secret";

std::string Triple(const std::string& name, const std::string& content) {
  return name + "|" + content + "|" + ReferenceMd5(content);
}

// The current directory moved for a scope and put back: the process's own directory, where a
// file the host never placed would land, or be looked for.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path before_;
};

// What the listener tells the host's handlers: every diagnostic line, and each pushed file's
// event as (name, stored path).
struct Reports {
  std::mutex lock;
  Strings lines;
  std::vector<std::pair<std::string, std::string>> pushed;

  static void KRO_CALL Line(void* user, const char* line, uint32_t length) {
    auto* self = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->lines.emplace_back(line, length);
  }
  static void KRO_CALL Event(void* user, uint32_t kind, const char* name, const char* text, uint32_t length) {
    auto* self = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    if (kind == KRO_EVENT_PUSHED_FILE) self->pushed.emplace_back(name, std::string(text, length));
  }
};

// The fake's root holds the secret and, in work/, the project directory P.
class HostileFiles : public LinkTest {
 protected:
  void SetUp() override {
    Connect(fake);
    fake.reply("BackUpProject", "BackUpProject|00000000");
    fake.reply("DownProject", "DownProject|00000000");
    fake.on("DownFileUncheck", TakeFile("DownFileUncheck"));
    std::filesystem::create_directory(root.path() / "work");
    WriteBytes(Secret(), kSecret);
  }

  std::string Work() const { return root / "work"; }
  std::string Project() const { return root / "work/P"; }
  std::string Secret() const { return root / "secret"; }

  // Whether the secret is among the bytes the fake received on the command channel from the
  // offset `from` on.
  bool SecretReceived(std::size_t from = 0) const {
    return fake.commandBytes().find(kSecret, from) != std::string::npos;
  }

  // The controller hands out the files of `served` when asked and refuses any other.
  void Serve(const std::map<std::string, std::string>& served) {
    fake.on("GetFileInfo", [served](const std::string& payload, FakeConnection& c) {
      const auto fields = Fields(payload);
      const auto file = served.find(fields[1]);
      if (file == served.end()) return c.reply("GetFileInfo|A0000003|");
      c.reply("GetFileInfo|00000000|" +
              (fields[2] == "0" ? ReferenceMd5(file->second) : std::to_string(file->second.size())) + "|");
    });
    fake.on("LoadFileContext",
            [served](const std::string& payload, FakeConnection& c) { c.raw(served.at(Fields(payload)[1])); });
  }

  // A pushed file, its message and bytes in one write as the controller sends them.
  void Push(const std::string& name, const std::string& bytes) {
    fake.pushRaw(FramedPayload("UploadFile|" + name + "|" + std::to_string(bytes.size())) + bytes);
  }
  // Waits until the listener has handled everything pushed so far.
  void Settle() {
    const std::string marker = "M" + std::to_string(++markers_);
    fake.push("CtrlStatus|" + marker + "|");
    ASSERT_TRUE(Eventually([&] { return StatusNow().controllerStatus == marker; }));
  }

  TempDir root;
  int markers_ = 0;
};

std::string Headers(const std::string& name) { return "<CustomHeaders><H Name=\"" + name + "\"/></CustomHeaders>"; }
std::string Libraries(const std::string& text) {
  return "<CustomLibraries><Library>" + text + "</Library></CustomLibraries>";
}

// A project upload from a hostile controller, then the download of the same project: whatever
// names the controller's project file holds, the secret never travels.
TEST_F(HostileFiles, NoNameFromTheControllerMakesADownloadSendAHostFile) {
  struct Row {
    const char* label;
    std::string sections;                       // the project file's parts beside Programs
    std::map<std::string, std::string> served;  // what the controller hands out when asked
    bool inSecretsDirectory;                    // the process runs where the secret lies
    uint32_t upload;
    uint32_t download;
    Strings sentAlone;                          // the files sent one by one on download
  };
  const std::string library = "the controller's library";
  const std::vector<Row> rows = {
      {"a header that climbs out of the project", Headers("../../secret"), {}, false, KRO_E_UNSAFE_NAME,
       KRO_E_PROJECT_MISSING, {}},
      {"a header at an absolute path", Headers(Secret()), {}, false, KRO_E_UNSAFE_NAME, KRO_E_PROJECT_MISSING, {}},
      {"a library at a host path, its fetch refused", Libraries(Secret()), {}, false, KRO_OK, KRO_E_LIBRARY_MISSING,
       {}},
      {"a bare library named like a file of the current directory, its fetch refused", Libraries("secret"), {},
       true, KRO_OK, KRO_E_LIBRARY_MISSING, {}},
      {"a bare library named like a file of the current directory, fetched", Libraries("secret"),
       {{"secret", library}}, true, KRO_OK, KRO_OK,
       {"DownFileUncheck|secret|" + ToHex8(library.size()) + "|" + ReferenceMd5(library)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(Project());
    fake.reply("LoadProject",
               "LoadProject|00000000|" + Triple("P.kroprj", "<Project><Programs/>" + row.sections + "</Project>"));
    Serve(row.served);
    const std::size_t before = SentSoFar(fake).size();
    const std::size_t bytesBefore = fake.commandBytes().size();
    {
      const InDirectory here(row.inSecretsDirectory ? root.path() : std::filesystem::current_path());
      EXPECT_EQ(KRO_PrjUpload(Work().c_str(), "P"), row.upload);
      if (row.upload == KRO_OK) {
        EXPECT_EQ(ProcessLink().projectLists().libraries, Strings{"secret"}) << "the library is named bare";
      } else {
        EXPECT_TRUE(Entries(Project()).empty()) << "nothing is written";
      }
      EXPECT_EQ(KRO_PrjDownload(Work().c_str(), "P"), row.download);
    }
    const Strings sent = SentSoFar(fake);
    Strings alone;
    for (auto c = sent.begin() + static_cast<std::ptrdiff_t>(before); c != sent.end(); ++c) {
      if (c->rfind("DownFileUncheck|", 0) == 0) alone.push_back(*c);
    }
    EXPECT_EQ(alone, row.sentAlone);
    EXPECT_FALSE(SecretReceived(bytesBefore)) << "the controller received the host's secret";
    EXPECT_EQ(ReadBytes(Secret()), kSecret);
  }
}

// The upload directory starts empty, and the current directory is then the application's own:
// a file pushed before the host names a directory is read off the channel and dropped.
TEST_F(HostileFiles, APushBeforeAnyUploadDirectoryIsReadAndDropped) {
  Reports reports;
  ASSERT_EQ(KRO_SetDiagnosticHandler(&Reports::Line, &reports), KRO_OK);
  ASSERT_EQ(KRO_SetEventHandler(&Reports::Event, &reports), KRO_OK);
  const std::string dll = std::string("MZ\x90\0\x03", 5) + "planted";
  const Strings names = {"planted.dll", "sub/planted.dll"};
  {
    const InDirectory here(Work());
    for (const std::string& name : names) Push(name, dll);
    Settle();
  }
  EXPECT_TRUE(Entries(Work()).empty()) << "nothing was planted in the current directory";
  EXPECT_EQ(Item(setting::kReceivedBytes), std::to_string(names.size() * dll.size())) << "but the bytes count";

  // Still in step with the stream: once the host names a directory, the next file lands there.
  fake.reply("GetKROFiles", "GetKROFiles|00000000|2|");
  uint64_t total = 0;
  ASSERT_EQ(KRO_GetKROFiles(Project().c_str(), &total), KRO_OK);
  Push("after.txt", "ok");
  Settle();
  EXPECT_EQ(ReadBytes(Project() + "/after.txt"), "ok");
  ASSERT_EQ(KRO_SetEventHandler(nullptr, nullptr), KRO_OK);
  ASSERT_EQ(KRO_SetDiagnosticHandler(nullptr, nullptr), KRO_OK);

  std::lock_guard<std::mutex> hold(reports.lock);
  EXPECT_EQ(reports.pushed, (std::vector<std::pair<std::string, std::string>>{
                                {"planted.dll", ""},
                                {"sub/planted.dll", ""},
                                {"after.txt", (std::filesystem::path(Project()) / "after.txt").string()}}));
  const Strings expected = {"Read_Return_Info:UploadFile|planted.dll|" + std::to_string(dll.size()),
                            "UploadFile dropped, no upload directory: planted.dll",
                            "Read_Return_Info:UploadFile|sub/planted.dll|" + std::to_string(dll.size()),
                            "UploadFile dropped, no upload directory: sub/planted.dll",
                            "Read_Return_Info:CtrlStatus|M1|"};
  ASSERT_GE(reports.lines.size(), expected.size());
  EXPECT_EQ(Strings(reports.lines.begin(), reports.lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
}

// Every way a file arrives with a digest: the controller claims the good file's digest for
// other bytes, and the good file must stay as it was, with no temporary file beside it.
TEST_F(HostileFiles, AFileThatFailsItsDigestLeavesTheGoodOneInPlace) {
  const std::string good = "the good old content";
  const std::string bad = "what the controller sent instead";
  const auto upload = [this] { return KRO_PrjUpload(Work().c_str(), "P"); };
  struct Row {
    const char* label;
    std::string file;  // in the project directory, holding the good content first
    std::function<void()> script;
    std::function<uint32_t()> receive;
    Names after;
  };
  const std::vector<Row> rows = {
      {"a single file, inline", "t.txt",
       [&] { fake.reply("LoadFile", "LoadFile|00000000|" + bad + "|" + ReferenceMd5(good) + "|"); },
       [this] { return KRO_FileUpload(Project().c_str(), "t.txt"); }, {"t.txt"}},
      {"a single file, raw", "t.bin",
       [&] { ServeFile(fake, ReferenceMd5(good), std::to_string(bad.size()), bad); },
       [this] { return KRO_AnyFileUpload(Project().c_str(), "t.bin"); }, {"t.bin"}},
      {"the project file of a project", "P.kroprj",
       [&] { fake.reply("LoadProject", "LoadProject|00000000|P.kroprj|" + bad + "|" + ReferenceMd5(good)); }, upload,
       {"P.kroprj"}},
      {"a text file of a project", "Main.bas",
       [&] {
         fake.reply("LoadProject", "LoadProject|00000000|" + Triple("P.kroprj", "<Project><Programs/></Project>") +
                                       "|Main.bas|" + bad + "|" + ReferenceMd5(good));
       },
       upload, {"P.kroprj", "Main.bas"}},
      {"an encrypted source of a project", "Axis.enc",
       [&] {
         fake.reply("LoadProject",
                    "LoadProject|00000000|" +
                        Triple("P.kroprj", "<Project><Programs><P Name=\"Axis.bas\" EncyptionCRC=\"ab12\"/>"
                                           "</Programs></Project>"));
         ServeFile(fake, ReferenceMd5(good), std::to_string(bad.size()), bad);
       },
       upload, {"P.kroprj", "Axis.enc"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(Project());
    std::filesystem::create_directory(Project());
    WriteBytes(Project() + "/" + row.file, good);
    row.script();
    EXPECT_EQ(row.receive(), KRO_E_DIGEST_MISMATCH);
    EXPECT_EQ(ReadBytes(Project() + "/" + row.file), good);
    EXPECT_EQ(Entries(Project()), row.after) << "no temporary file is left";
  }
}

}  // namespace
}  // namespace kro::testing
