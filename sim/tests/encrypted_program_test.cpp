// Encrypted programs over the sockets: a project whose program travels encrypted (sealed on the
// "PC" with the encryption library, sent as the host library sends it) compiles and runs with
// the simulator's key, fails cleanly without it or with another one, and its decrypted copy
// stays the controller's own: never listed, uploaded or served, and gone with DeleteDcypSource.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QelEncryption.h"
#include "raw_client.h"

namespace kro::sim::testing {
namespace {

const std::string kKey = "demo-key-1234";
const std::string kPlain = "PRINT \"hidden\"\nPRINT 6 * 7\n";
const std::string kPlainOutput = "hidden\n42\n";

using Files = std::vector<std::pair<std::string, std::string>>;

// "Word|name|content|digest|...", no separator after the last digest.
std::string Triples(std::string text, const Files& files) {
  for (const auto& [name, content] : files) text += "|" + name + "|" + content + "|" + Digest(content);
  return text;
}

std::string ProjectFile(const std::string& crc) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<Project Encryption=\"1\">\n  <Programs>\n"
         "    <Program TaskType=\"0\" Name=\"Main.bas\" EncyptionCRC=\"" + crc + "\"/>\n  </Programs>\n</Project>\n";
}

class EncryptedPrograms : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    pc = store.string() + "-pc";
    std::filesystem::remove_all(pc);
    std::filesystem::create_directories(pc);
  }
  void TearDown() override {
    SimulatorTest::TearDown();
    std::filesystem::remove_all(pc);
  }

  // Seals `plain` with `key` as the host's encryption does; `crc` takes the plain source's
  // digest for the project file.
  std::string Seal(const std::string& plain, const std::string& key, std::string* crc = nullptr) {
    const std::string source = (pc / "Main.bas").string();
    const std::string sealed = (pc / "Main.enc").string();
    std::ofstream(source, std::ios::binary) << plain;
    EXPECT_NE(Encrypt_File(source.c_str(), sealed.c_str(), key.c_str()), 0);
    if (crc != nullptr) {
      char digest[112] = {};
      EXPECT_NE(CalculateCRC(source.c_str(), digest), 0);
      *crc = digest;
    }
    std::ifstream in(sealed, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A download of the encrypted project as the host makes it: the encrypted source one by one,
  // then the project file and the companion inline. Returns what LoadProject must answer.
  std::string DownloadEncrypted(RawClient& c, const std::string& sealed, const std::string& crc) {
    const Files inlined = {{"Demo.kroprj", ProjectFile(crc)}, {"Main.xml", "<Main/>"}};
    EXPECT_EQ(c.ask("BackUpProject|"), "BackUpProject|00000000");
    EXPECT_EQ(c.ask(FileHeader("DownFileUncheck", "Main.enc", sealed), sealed), "DownFileUncheck|00000000");
    EXPECT_EQ(c.ask(Triples("DownProject", inlined)), "DownProject|00000000");
    return Triples("LoadProject|00000000", inlined);
  }

  // What the task of `task` prints until it ends.
  static std::string OutputUntilEnd(RawClient& pushes, const std::string& task) {
    std::vector<std::string> seen;
    EXPECT_TRUE(PushStartingWith(pushes, "TaskState|" + task + "|3|", &seen)) << "the task ends";
    std::string output;
    const std::string prefix = "TaskMessage|" + task + "|";
    for (const std::string& push : seen) {
      if (push.rfind(prefix, 0) == 0) output += push.substr(prefix.size(), push.size() - prefix.size() - 1);
    }
    return output;
  }

  std::filesystem::path Copy() const { return store / ".kro-sim-decrypted" / "Main.bas"; }

  std::filesystem::path pc;
};

TEST_F(EncryptedPrograms, WithTheKeyTheProgramRunsFromACopyNoHostSees) {
  Put("Main.bas", "PRINT \"top\"\n");  // a plain file sent before the project: the project's program wins
  options.decryptionKey = kKey;
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  std::string crc;
  const std::string sealed = Seal(kPlain, kKey, &crc);
  const std::string upload = DownloadEncrypted(*c, sealed, crc);

  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|Main|"), "Run|00000000");
  EXPECT_EQ(OutputUntilEnd(*pushes, "Main"), kPlainOutput);
  EXPECT_EQ(Stored(".kro-sim-decrypted/Main.bas"), kPlain);
  struct stat copy {}, directory {};
  ASSERT_EQ(::stat(Copy().c_str(), &copy), 0);
  ASSERT_EQ(::stat(Copy().parent_path().c_str(), &directory), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  EXPECT_EQ(directory.st_mode & 0777, 0700u);
  // The host names the program by its encrypted source, too.
  EXPECT_EQ(c->ask("Run|Main.enc|"), "Run|00000000");
  EXPECT_EQ(OutputUntilEnd(*pushes, "Main.enc"), kPlainOutput);

  // The copy is nowhere a host looks: not in the upload, the listings or by any name.
  EXPECT_EQ(c->ask("LoadProject|"), upload);
  EXPECT_EQ(c->ask("GetFileInfo|Main.bas|0|"), "GetFileInfo|00000000|" + Digest("PRINT \"top\"\n") + "|")
      << "the file at the top, never the copy";
  EXPECT_EQ(c->ask("GetFileInfo|.kro-sim-decrypted/Main.bas|1|"), "GetFileInfo|A0000002|");
  EXPECT_EQ(c->ask("LoadFile|.kro-sim-decrypted/Main.bas|"), "LoadFile|A0000002|");
  EXPECT_EQ(c->ask("GetProgramNameByID|0|"), "GetProgramNameByID|00000000|Main|");
  EXPECT_EQ(c->ask("GetProgramNameByID|1|"), "GetProgramNameByID|A0000003|") << "one program, encrypted or not";
  // The encrypted source is served as it came.
  const std::string size = std::to_string(sealed.size());
  EXPECT_EQ(c->ask("GetFileInfo|Main.enc|0|"), "GetFileInfo|00000000|" + Digest(sealed) + "|");
  EXPECT_EQ(c->ask("GetFileInfo|Main.enc|1|"), "GetFileInfo|00000000|" + size + "|");
  ASSERT_TRUE(c->sendFrame("LoadFileContext|Main.enc|" + size));
  EXPECT_EQ(c->readBytes(sealed.size()), sealed);
  const std::string answer = c->ask("GetKROFiles|d|");
  ASSERT_EQ(answer.rfind("GetKROFiles|00000000|", 0), 0u) << answer;
  const std::size_t total = std::stoul(answer.substr(21));
  std::vector<std::string> listed;
  for (std::size_t pushed = 0; pushed < total;) {
    const auto push = PushStartingWith(*pushes, "UploadFile|");
    ASSERT_TRUE(push);
    const std::size_t end = push->find('|', 11);
    listed.push_back(push->substr(11, end - 11));
    const std::size_t size = std::stoul(push->substr(end + 1));
    ASSERT_TRUE(pushes->readBytes(size));
    pushed += size;
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Main.bas", "project/Demo.kroprj", "project/Main.enc", "project/Main.xml"}));
}

TEST_F(EncryptedPrograms, DeleteDcypSourceRemovesTheCopyAndACompileDecryptsAgain) {
  options.decryptionKey = kKey;
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  std::string crc;
  DownloadEncrypted(*c, Seal(kPlain, kKey, &crc), crc);
  EXPECT_EQ(c->ask("DeleteDcypSource|Main|"), "DeleteDcypSource|00000000") << "no copy yet";
  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  ASSERT_TRUE(std::filesystem::exists(Copy()));

  EXPECT_EQ(c->ask("DeleteDcypSource|Main|"), "DeleteDcypSource|00000000");
  EXPECT_FALSE(std::filesystem::exists(Copy()));
  EXPECT_EQ(c->ask("DeleteDcypSource|Main|"), "DeleteDcypSource|00000000") << "none left";
  EXPECT_EQ(c->ask("DeleteDcypSource||"), "DeleteDcypSource|A0000002");
  // The compiled program outlives its copy, as on a controller.
  ASSERT_EQ(c->ask("Run|Main|"), "Run|00000000");
  EXPECT_EQ(OutputUntilEnd(*pushes, "Main"), kPlainOutput);
  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  EXPECT_EQ(Stored(".kro-sim-decrypted/Main.bas"), kPlain);

  // A new encrypted source makes the compiled program stale, as a new plain one does.
  const std::string other = Seal("PRINT \"other\"\n", kKey);
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Main.enc", other), other), "DownFile|00000000");
  EXPECT_EQ(c->ask("Run|Main|"), "Run|A0000006");
  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|Main|"), "Run|00000000");
  EXPECT_EQ(OutputUntilEnd(*pushes, "Main"), "other\n");
  simulator->stop();
  EXPECT_FALSE(std::filesystem::exists(Copy().parent_path())) << "no plain source outlives the simulator";
}

TEST_F(EncryptedPrograms, WithoutTheRightKeyTheCompileFailsAndNothingRuns) {
  std::string crc;
  const std::string sealed = Seal(kPlain, kKey, &crc);
  std::string damaged = sealed;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x20);
  const struct {
    const char* why;
    std::string key;
    std::string source;
    std::string code;
    std::string lastError;
  } cases[] = {
      {"no key", "", sealed, "A0000013", "Main: encrypted source, no key"},
      {"another key", "other-key-5678", sealed, "A0000014",
       "Main: cannot decrypt Main.enc (not sealed with this key, or damaged)"},
      {"a damaged source", kKey, damaged, "A0000014",
       "Main: cannot decrypt Main.enc (not sealed with this key, or damaged)"},
  };
  for (const auto& test : cases) {
    simulator.reset();
    options.decryptionKey = test.key;
    Start();
    auto pushes = Pushes();
    auto c = Commands();
    DownloadEncrypted(*c, test.source, crc);
    EXPECT_EQ(c->ask("Compile|Main|"), "Compile|" + test.code) << test.why;
    EXPECT_EQ(PushStartingWith(*pushes, "LastError|"), "LastError|" + test.code + "|" + test.lastError + "|")
        << test.why;
    EXPECT_EQ(c->ask("Run|Main|"), "Run|A0000006") << test.why;
    EXPECT_EQ(c->ask("DbInit|Main|"), "DbInit|A0000006") << test.why;
    EXPECT_EQ(c->ask("GetTaskInfo|Main|0|"), "GetTaskInfo|00000000|0|") << test.why << ": the program is known";
    EXPECT_FALSE(std::filesystem::exists(Copy())) << test.why;
    if (std::filesystem::exists(Copy().parent_path())) {
      EXPECT_TRUE(std::filesystem::is_empty(Copy().parent_path())) << test.why << ": no working file left";
    }
  }
  // A program that had compiled loses its image to a failed decryption, never runs stale.
  simulator.reset();
  options.decryptionKey = kKey;
  Start();
  auto c = Commands();
  DownloadEncrypted(*c, sealed, crc);
  ASSERT_EQ(c->ask("Compile|Main|"), "Compile|00000000");
  ASSERT_EQ(c->ask(FileHeader("DownFile", "Main.enc", damaged), damaged), "DownFile|00000000");
  EXPECT_EQ(c->ask("Compile|Main|"), "Compile|A0000014");
  EXPECT_FALSE(std::filesystem::exists(Copy())) << "the earlier copy goes too";
  EXPECT_EQ(c->ask("Run|Main|"), "Run|A0000006");
}

TEST_F(EncryptedPrograms, AKeyOutsideTheHostsRangeIsRefused) {
  for (const std::string& key : {std::string("abc"), std::string(257, 'k'), std::string("ab\0cd", 5)}) {
    options.decryptionKey = key;
    EXPECT_THROW(Simulator{options}, std::invalid_argument) << key.size();
  }
  options.decryptionKey = std::string(256, 'k');
  EXPECT_NO_THROW(Simulator{options});
}

}  // namespace
}  // namespace kro::sim::testing
