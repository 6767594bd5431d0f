// Single files between a PC directory and the controller: the file send (header message, then
// raw bytes), inline uploads, raw-content uploads, and the rules each function checks first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kro.h"
#include "wire/hex.h"
#include "api/process_link.h"
#include "command_test.h"
#include "wire/fields.h"
#include "link_fixture.h"
#include "transfer/file_transfer.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// Runs single-file transfers against a fake controller and checks each from up to three sides: the
// result code, the bytes or commands that reached the command channel, and the files left in a
// temporary directory. A test scripts the fake's answers first and then makes the library call,
// because the call waits for its reply. The fixture connects before each test and remembers how
// much the connect wrote, so that wire comparisons start at the test's own traffic. The two tests
// outside the fixture need another starting point: no connection at all, or a controller that is
// locked from the connect on.
class FileTransfer : public LinkTest {
 protected:
  void SetUp() override {
    Connect(fake);
    // Taken after the connect, whose own commands travel on the same channel; taken earlier, those
    // would stand at the front of Wire().
    sentBefore_ = fake.commandBytes().size();
  }

  // The bytes the library wrote on the command channel since the connect.
  std::string Wire() { return fake.commandBytes().substr(sentBefore_); }

  TempDir dir;
  std::size_t sentBefore_ = 0;
};

TEST_F(FileTransfer, DownloadWritesTheHeaderMessageThenTheRawBytes) {
  WriteBytes(dir / "a.txt", "hello");
  fake.on("DownFile", TakeFile("DownFile"));
  ASSERT_EQ(KRO_FileDownload(dir.str().c_str(), "a.txt"), KRO_OK);
  // The message is 8 + 1 + 5 + 1 + 8 + 1 + 32 = 56 characters, which is the 00000038 in front of
  // it on the wire. That prefix counts the message alone; the five raw bytes are announced by the
  // size field, 00000005.
  const std::string message = "DownFile|a.txt|00000005|5d41402abc4b2a76b9719d911017c592";
  ASSERT_EQ(message.size(), 56u);
  EXPECT_EQ(Wire(), "00000038" + message + "hello");
}

TEST_F(FileTransfer, DownloadSendsAnyContentWhole) {
  // Around the size up to which the bytes share the header's write, and well beyond it.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{300000}}) {
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    WriteBytes(dir / "b.bin", content);
    fake.on("DownFile", TakeFile("DownFile"));
    // Wire() keeps growing over the passes of the loop, so each pass marks where its own bytes
    // begin.
    const std::size_t from = Wire().size();
    ASSERT_EQ(KRO_FileDownload(dir.str().c_str(), "b.bin"), KRO_OK) << size;
    // The size field is in hex: 65537 gives 00010001. For size 0 it is 00000000, and nothing
    // follows the message.
    const std::string message = "DownFile|b.bin|" + ToHex8(static_cast<std::uint32_t>(size)) + "|" + ReferenceMd5(content);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 300000 random
    // bytes.
    EXPECT_TRUE(Wire().substr(from) == FramedPayload(message) + content) << size;
  }
}

TEST_F(FileTransfer, DownloadOfAFileLargerThanItsSeekSaysIsSentAsRead) {
  // A pseudo-file reports size 0 when sized, yet reads as text (and, unlike most, the
  // command line does not change between two reads): the header must announce, and the send
  // must deliver, what was read.
  const std::string path = "/proc/self/cmdline";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " here";
  fake.on("DownFile", TakeFile("DownFile"));
  ASSERT_EQ(KRO_FileDownload("/proc/self", "cmdline"), KRO_OK);
  const std::string wire = Wire();
  // The first 8 characters give the message length in hex, so the message ends, and the raw bytes
  // begin, at offset 8 + length.
  const std::uint32_t length = ParseHex(wire.substr(0, 8));
  const auto fields = Fields(wire.substr(8, length));
  // An ASSERT, since the checks below index fields 2 and 3.
  ASSERT_EQ(fields.size(), 4u);
  const std::string raw = wire.substr(8 + length);
  EXPECT_GT(raw.size(), 0u);
  EXPECT_EQ(ParseHex(fields[2]), raw.size()) << "the header announces the bytes that follow it";
  EXPECT_EQ(fields[3], ReferenceMd5(raw));
  EXPECT_EQ(KRO_RtCompile("after"), KRO_OK) << "the command channel is free again";
}

TEST_F(FileTransfer, DownloadReturnsTheWholeReplyBodyAsTheCode) {
  WriteBytes(dir / "a.txt", "x");
  struct Case {
    const char* body;
    Result result;
  };
  // The code is read as hex from everything after the command word, not up to the next bar. So a
  // lone "0" is success, while "00000000|" is no number as a whole and gives 0xFFFFFFFF, although
  // its digits are zero.
  for (const Case& c : {Case{"0", KRO_OK}, Case{"90000123", 0x90000123u}, Case{"00000000|", 0xFFFFFFFFu}}) {
    fake.on("DownFile", TakeFile("DownFile", c.body));
    EXPECT_EQ(KRO_FileDownload(dir.str().c_str(), "a.txt"), c.result) << c.body;
  }
}

TEST_F(FileTransfer, DownloadOfAMissingOrUnreadableFileSendsNothing) {
  // A directory exists but has no bytes to read, which sets the unreadable code apart from the
  // missing one.
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(KRO_FileDownload(dir.str().c_str(), "missing.txt"), KRO_E_FILE_MISSING);
  EXPECT_EQ(KRO_FileDownload(dir.str().c_str(), "folder"), KRO_E_FILE_UNREADABLE);
  // Both failures must be found before the header goes out: once a size is announced, the
  // controller expects that many bytes.
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(FileTransfer, UncheckedSendUsesItsOwnWordAndIgnoresTheLockFlag) {
  // The explicit length 3 is needed: built from the literal alone, the string would end at the
  // leading NUL and be empty.
  WriteBytes(dir / "lib.bin", std::string("\0|\n", 3));
  fake.on("DownFileUncheck", TakeFile("DownFileUncheck", "0000002A"));
  // With this flag set, KRO_FileDownload would return KRO_E_LOCKED; the unchecked send goes ahead
  // and returns the controller's 0000002A as 0x2A.
  ProcessLink().setLockFlag(1);
  EXPECT_EQ(SendFileUnchecked(ProcessLink(), dir.str(), "lib.bin"), 0x2Au);
  EXPECT_EQ(Wire(), FramedPayload("DownFileUncheck|lib.bin|00000003|" + ReferenceMd5(std::string("\0|\n", 3))) +
                        std::string("\0|\n", 3));
  EXPECT_EQ(SendFileUnchecked(ProcessLink(), dir.str(), "missing"), KRO_E_FILE_MISSING);
}

TEST_F(FileTransfer, InlineUploadStoresTheContentFieldAgainstTheDigestField) {
  struct Case {
    const char* label;
    std::string reply;
    Result result;
    // No value means that no file may exist, which is different from "", a file that exists and is
    // empty.
    std::optional<std::string> stored;
  };
  // The reply is split at each bar. In the case with a bar, "ab" is therefore taken as the content
  // and "cd" as its digest, and the two do not match. The upper-case digest is the right value for
  // "hello", but the comparison is case-sensitive.
  const std::vector<Case> cases = {
      {"text", "LoadFile|00000000|hello|" + ReferenceMd5("hello") + "|", KRO_OK, "hello"},
      {"empty", "LoadFile|00000000||" + ReferenceMd5("") + "|", KRO_OK, ""},
      {"content with a bar", "LoadFile|00000000|ab|cd|" + ReferenceMd5("ab|cd") + "|", KRO_E_DIGEST_MISMATCH,
       std::nullopt},
      {"upper-case digest", "LoadFile|00000000|hello|5D41402ABC4B2A76B9719D911017C592|", KRO_E_DIGEST_MISMATCH,
       std::nullopt},
      {"controller refuses", "LoadFile|90000123|hello|" + ReferenceMd5("hello") + "|", 0x90000123u, std::nullopt},
      {"no digest field", "LoadFile|00000000|hello", KRO_E_COMMUNICATION, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, the file stored by an earlier case would still be there when a refused case
    // expects none.
    std::filesystem::remove(dir.path() / "t.txt");
    fake.reply("LoadFile", c.reply);
    EXPECT_EQ(KRO_FileUpload(dir.str().c_str(), "t.txt"), c.result) << c.label;
    EXPECT_EQ(ReadBytes(dir / "t.txt"), c.stored) << c.label;
  }
  const auto sent = SentSoFar(fake);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "LoadFile|t.txt|");
}

TEST_F(FileTransfer, RawUploadStoresBinaryContentUnchanged) {
  // "|" and NUL bytes, and more than one receive piece.
  const std::string content = std::string("a|b\0c|\0", 7) + RandomBytes(600000, 7);
  ServeFile(fake, ReferenceMd5(content), std::to_string(content.size()), content);
  // An older file is in place so that the test also covers replacing one, not just creating one.
  WriteBytes(dir / "bin.dat", "an older, shorter file");
  ASSERT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "bin.dat"), KRO_OK);
  EXPECT_TRUE(ReadBytes(dir / "bin.dat") == content);
  // Three commands make one raw upload: query 0 fetches the digest, query 1 the size, and the last
  // one asks for that many raw bytes.
  EXPECT_EQ(SentSoFar(fake), (std::vector<std::string>{"GetFileInfo|bin.dat|0|", "GetFileInfo|bin.dat|1|",
                                              "LoadFileContext|bin.dat|" + std::to_string(content.size())}));
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"bin.dat"});
}

// A file of many received pieces: stored when it matches, refused when it does not, and left
// out when the link drops part-way, an old file kept and no temporary file behind in each
// case.
TEST_F(FileTransfer, RawUploadOfALargeFileIsCheckedAsAnyOther) {
  // 6,292,233 bytes, shared so that the handlers keep the content alive without copying it. The
  // extra 777 keeps the length off a round boundary.
  const auto content = std::make_shared<const std::string>(RandomBytes((6 << 20) + 777, 11));
  struct Case {
    const char* label;
    std::string digest;
    std::size_t sent;  // bytes the controller sends before it stops
    Result result;
  };
  // All cases run over the one connection made in SetUp. The dropped case closes it, so it has to
  // stay last; the mismatch case takes all its bytes and leaves the link usable.
  const std::vector<Case> cases = {
      {"matching", ReferenceMd5(*content), content->size(), KRO_OK},
      {"another digest", ReferenceMd5(content->substr(1)), content->size(), KRO_E_DIGEST_MISMATCH},
      {"dropped part-way", ReferenceMd5(*content), content->size() / 2 + 3, KRO_E_COMMUNICATION},
  };
  for (const auto& c : cases) {
    // Written anew in each pass, because the matching case replaces it with the large content.
    WriteBytes(dir / "big.bin", "old");
    // The handlers run on the fake's threads and may still be on their way out when the call
    // has returned: they hold what they use themselves.
    const std::string size = std::to_string(content->size());
    fake.on("GetFileInfo", [digest = c.digest, size](const std::string& payload, FakeConnection& connection) {
      const bool first = payload == "GetFileInfo|big.bin|0|";
      connection.reply("GetFileInfo|00000000|" + (first ? digest : size) + "|");
    });
    fake.on("LoadFileContext", [content, sent = c.sent](const std::string&, FakeConnection& connection) {
      connection.raw(std::string_view(*content).substr(0, sent));
      // Closes in the part-way case alone, after 3,146,119 of the 6,292,233 bytes.
      if (sent < content->size()) connection.close();
    });
    EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "big.bin"), c.result) << c.label;
    EXPECT_TRUE(ReadBytes(dir / "big.bin") == (c.result == KRO_OK ? *content : "old")) << c.label;
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"big.bin"}) << c.label;
  }
}

TEST_F(FileTransfer, RawUploadOfAnEmptyFileAndAsTheSizeIsWritten) {
  ServeFile(fake, ReferenceMd5(""), "0", "");
  ASSERT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "empty.txt"), KRO_OK);
  EXPECT_EQ(ReadBytes(dir / "empty.txt"), "");
  // No byte answers a size of 0, so nothing tells when the controller has seen the command;
  // the marker exchange makes sure it has before the next file is scripted.
  EXPECT_EQ(SentSoFar(fake).back(), "LoadFileContext|empty.txt|0");
  // The size goes back to the controller as it gave it.
  ServeFile(fake, ReferenceMd5("abc") + "trailing", "+003", "abc");
  ASSERT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "abc.txt"), KRO_OK) << "the first 32 characters are the digest";
  EXPECT_EQ(ReadBytes(dir / "abc.txt"), "abc");
  EXPECT_EQ(SentSoFar(fake).back(), "LoadFileContext|abc.txt|+003");
}

TEST_F(FileTransfer, RawUploadMismatchesWriteNothing) {
  // The correct MD5 of "abc" in upper case, so letter case is the sole reason for the mismatch.
  ServeFile(fake, "900150983CD24FB0D6963F7D28E17F72", "3", "abc");
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "abc.txt"), KRO_E_DIGEST_MISMATCH);
  EXPECT_TRUE(Entries(dir.path()).empty()) << "neither the file nor its temporary file";
}

TEST_F(FileTransfer, RawUploadThatCannotBeWrittenStillTakesTheBytes) {
  ServeFile(fake, ReferenceMd5("abc"), "3", "abc");
  // The digest is right here; a target that cannot be opened, its directory being absent, is
  // reported with the mismatch code too.
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "no/such/dir/abc.txt"), KRO_E_DIGEST_MISMATCH);
  // The three bytes were taken off the channel: the next exchange reads its own reply.
  char name[16];
  uint32_t length = 0;
  fake.reply("GetProgramNameByID", "GetProgramNameByID|00000000|main|");
  EXPECT_EQ(KRO_GetPrgNameByID(1, name, &length), KRO_OK);
  EXPECT_EQ(std::string(name, length), "main");
}

TEST_F(FileTransfer, RawUploadRefusesAnswersItCannotTake) {
  struct Case {
    const char* label;
    std::string digest;
    std::string size;
  };
  // Each case breaks one rule and is otherwise acceptable. The 16-character size would be read as
  // 3 if its length were allowed, and 4294967296 is one more than 32 bits can hold.
  const std::vector<Case> cases = {
      {"digest longer than 40", std::string(41, 'a'), "3"},
      {"size longer than 15", ReferenceMd5("abc"), "0000000000000003"},
      {"size with a letter", ReferenceMd5("abc"), "3a"},
      {"size with a comma", ReferenceMd5("abc"), "1,024"},
      {"empty size", ReferenceMd5("abc"), ""},
      {"lone sign", ReferenceMd5("abc"), "-"},
      {"size beyond 32 bits", ReferenceMd5("abc"), "4294967296"},
  };
  for (const auto& c : cases) {
    ServeFile(fake, c.digest, c.size, "abc");
    EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "f.txt"), KRO_E_COMMUNICATION) << c.label;
  }
  // rfind with position 0 tests for a prefix. Refusing before LoadFileContext is sent means no raw
  // bytes are on their way, so the next case can use the same link.
  for (const auto& command : SentSoFar(fake)) EXPECT_EQ(command.rfind("LoadFileContext", 0), std::string::npos) << command;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.txt"));

  // An error code in the reply is handed to the caller as it is, even though the field with the
  // digest is absent.
  fake.reply("GetFileInfo", "GetFileInfo|90000042|");
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "f.txt"), 0x90000042u);
}

TEST_F(FileTransfer, RawUploadCutShortEndsTheLinkAndKeepsTheOldFile) {
  fake.on("GetFileInfo", [](const std::string& payload, FakeConnection& c) {
    // Query 0 gets a 32-character digest and query 1 the size 10, so the three bytes sent below
    // leave the transfer seven short.
    c.reply(std::string("GetFileInfo|00000000|") + (Fields(payload)[2] == "0" ? std::string(32, 'a') : "10") + "|");
  });
  fake.on("LoadFileContext", [](const std::string&, FakeConnection& c) {
    c.raw("abc");
    c.close();
  });
  WriteBytes(dir / "f.txt", "old");
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "f.txt"), KRO_E_COMMUNICATION);
  char value[8];
  uint32_t length = 0;
  EXPECT_EQ(KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length), KRO_E_NOT_CONNECTED) << "connection state 0";
  EXPECT_EQ(ReadBytes(dir / "f.txt"), "old");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f.txt"});
}

// The lock flag and connection state rules of each function, then its null arguments.
TEST(TransferRules, StateZeroComesFirst) {
  char buffer[8];
  // Starts at a value other than 0, so that the check below shows that the refused call cleared
  // it.
  uint32_t length = 7;
  uint64_t total = 0;
  // Null arguments are passed on purpose: the not-connected code shows that the state is tested
  // before the arguments.
  EXPECT_EQ(KRO_AnyFileUpload(nullptr, nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_FileUpload(nullptr, nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_FileDownload(nullptr, nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_GetPrgNameByID(1, nullptr, &length), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(KRO_GetPrgInfo(nullptr, 2, buffer, nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_GetFileInfo("a", 0, buffer, &length), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_GetKROFiles(nullptr, &total), KRO_E_NOT_CONNECTED);
}

TEST_F(FileTransfer, NullArgumentsAreRefusedAfterTheStateTest) {
  char buffer[8];
  uint32_t length = 7;
  uint64_t total = 0;
  const std::string path = dir.str();
  const char* d = path.c_str();
  EXPECT_EQ(KRO_AnyFileUpload(nullptr, "a"), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_AnyFileUpload(d, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_FileUpload(d, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_FileDownload(nullptr, "a"), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetPrgNameByID(1, nullptr, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetPrgNameByID(1, buffer, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetPrgInfo(nullptr, 3, buffer, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetFileInfo(nullptr, 0, buffer, &length), KRO_E_INVALID_ARGUMENT);
  // The refused calls that were given this length must still have cleared it from 7.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(KRO_GetKROFiles(nullptr, &total), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_GetKROFiles(d, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(FileTransfer, StateTwoIsRefusedByTheInlineUploadOnly) {
  WriteBytes(dir / "a.txt", "abc");
  fake.on("DownFile", TakeFile("DownFile"));
  ServeFile(fake, ReferenceMd5("abc"), "3", "abc");
  HostSetsState('2');
  EXPECT_EQ(KRO_FileUpload(dir.str().c_str(), "u.txt"), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_FileDownload(dir.str().c_str(), "a.txt"), KRO_OK);
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "b.txt"), KRO_OK);
  const auto sent = SentSoFar(fake);
  // One DownFile, two GetFileInfo and one LoadFileContext. With DownFile as the first of them, the
  // refused inline upload has sent nothing.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].rfind("DownFile|a.txt|", 0), 0u);
}

TEST(TransferRulesLocked, LockRefusesUploadAndDownloadButNotTheRawUpload) {
  FakeController::Options options;
  // Set before the fake is built and connected to, which the fixture's ready-made connection would
  // not allow.
  options.lockState = "1";
  FakeController fake(options);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  TempDir dir;
  WriteBytes(dir / "a.txt", "abc");
  ServeFile(fake, ReferenceMd5("abc"), "3", "abc");
  // Lock flag before anything else, null arguments included.
  EXPECT_EQ(KRO_FileUpload(nullptr, nullptr), KRO_E_LOCKED);
  EXPECT_EQ(KRO_FileDownload(dir.str().c_str(), "a.txt"), KRO_E_LOCKED);
  EXPECT_EQ(KRO_AnyFileUpload(dir.str().c_str(), "b.txt"), KRO_OK);
  EXPECT_EQ(ReadBytes(dir / "b.txt"), "abc");
  // There is no fixture here to end the process-wide link, so the test does it itself, while its
  // local fake still exists.
  KRO_SockDisconnect();
}

}  // namespace
}  // namespace kro::testing
