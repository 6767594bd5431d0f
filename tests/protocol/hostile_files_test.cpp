// What a hostile controller must not be able to do with the PC's files: make a later download
// send a host file it was never given, plant a file where the host named no directory, or
// replace a good file with one that fails its digest. Each row ends by looking at what the fake
// controller received and at what is on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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

  TempDir root;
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

}  // namespace
}  // namespace kro::testing
