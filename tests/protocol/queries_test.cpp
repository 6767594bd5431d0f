// Program, task and file queries, and the request for the controller's files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kro.h"
#include "protocol/exchange.h"
#include "api/process_link.h"
#include "command_test.h"
#include "link_fixture.h"
#include "transfer_support.h"

namespace kro::testing {
namespace {

// Checks the query calls of the library against a fake controller, looking both at the command
// text that goes out and at what reaches the caller. Tests script a reply or push an event on the
// fake, make the call, and compare the result code, the outputs and the commands recorded by
// SentSoFar. Pushed events arrive on their own time, so tests wait with Eventually until the
// status or a setting shows them before going on. The file requests also act on the local
// directory and the received-bytes count, so those tests look at the disk and at that setting as
// well.
std::string TaskState(const std::string& name) {
  for (const auto& task : StatusNow().tasks)
    if (task.name == name) return task.state;
  // Differs from "0", so that a missing record is not mistaken for a record in state zero.
  return "<no record>";
}

class Queries : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  TempDir root;
};

TEST_F(Queries, ControllerQueriesSendTheirTextAndCopyTheSecondField) {
  using Call = std::function<uint32_t(char*, uint32_t*)>;
  // One row is one exchange: the fake answers with reply, call runs, and command is the exact text
  // expected on the channel. A failing row expects an empty value even where its reply carries
  // one.
  struct Case {
    const char* label;
    Call call;
    std::string command;
    std::string reply;  // for the command's reply name
    uint32_t result;
    std::string value;
  };
  // The case that sends this name captures it by reference, so it has to live as long as the calls
  // do.
  const std::string longName(60, 'n');
  const std::vector<Case> cases = {
      {"program name", [](char* b, uint32_t* l) { return KRO_GetPrgNameByID(7, b, l); }, "GetProgramNameByID|7|",
       "GetProgramNameByID|00000000|main|", KRO_OK, "main"},
      {"negative program number", [](char* b, uint32_t* l) { return KRO_GetPrgNameByID(-1, b, l); },
       "GetProgramNameByID|-1|", "GetProgramNameByID|00000000|x", KRO_OK, "x"},
      {"file size", [](char* b, uint32_t* l) { return KRO_GetFileInfo("a.txt", 1, b, l); }, "GetFileInfo|a.txt|1|",
       "GetFileInfo|00000000|2048|", KRO_OK, "2048"},
      {"long file name, sent whole", [&](char* b, uint32_t* l) { return KRO_GetFileInfo(longName.c_str(), 0, b, l); },
       "GetFileInfo|" + longName + "|0|", "GetFileInfo|00000000|d|", KRO_OK, "d"},
      {"task information", [](char* b, uint32_t* l) { return KRO_GetPrgInfo("main", 5, b, l); }, "GetTaskInfo|main|5|",
       "GetTaskInfo|00000000|running|more|", KRO_OK, "running"},
      {"kind as a signed number", [](char* b, uint32_t* l) { return KRO_GetPrgInfo("main", 0xFFFFFFFFu, b, l); },
       "GetTaskInfo|main|-1|", "GetTaskInfo|00000000||", KRO_OK, ""},
      {"controller code", [](char* b, uint32_t* l) { return KRO_GetFileInfo("a.txt", 0, b, l); },
       "GetFileInfo|a.txt|0|", "GetFileInfo|90000007|value|", 0x90000007u, ""},
      {"one field only", [](char* b, uint32_t* l) { return KRO_GetPrgNameByID(3, b, l); }, "GetProgramNameByID|3|",
       "GetProgramNameByID|00000000", KRO_E_COMMUNICATION, ""},
  };
  for (const auto& c : cases) {
    // The fake looks replies up by command name, the text before the first '|':
    // "GetFileInfo|a.txt|1|" gives "GetFileInfo".
    fake.reply(c.command.substr(0, c.command.find('|')), c.reply);
    char buffer[64];
    // The filler makes stray writes visible: after "main", four bytes long, buffer[4] must still
    // be '#'.
    std::memset(buffer, '#', sizeof buffer);
    // Starts nonzero, so the rows that expect an empty value also prove that the call sets the
    // length to 0.
    uint32_t length = 99;
    EXPECT_EQ(c.call(buffer, &length), c.result) << c.label;
    EXPECT_EQ(std::string(buffer, length), c.value) << c.label;
    EXPECT_EQ(buffer[length], '#') << c.label << ": no terminator, nothing beyond the value";
    const auto sent = SentSoFar(fake);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.command) << c.label;
  }
}

TEST_F(Queries, TaskMessagesAreJoinedAndTakenOnce) {
  fake.push("TaskMessage|A|ab|");
  fake.push("TaskMessage|A|cd|");
  // Pushed last as a marker: the test relies on pushes being handled in order, so once state 7
  // shows, both messages are in.
  fake.push("TaskState|A|7|");
  ASSERT_TRUE(Eventually([] { return TaskState("A") == "7"; }));

  char info[16];
  uint32_t length = 0;
  ::testing::internal::CaptureStdout();
  // Kind 2 also prints the joined text to standard output, so the call has to run while the
  // capture is on.
  EXPECT_EQ(KRO_GetPrgInfo("A", 2, info, &length), KRO_OK);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(info, length), "abcd");
  EXPECT_NE(out.find("message:abcd\n"), std::string::npos) << out;

  length = 5;
  // The read above emptied the messages, so the same query now fails and resets the length from 5
  // to 0. The state, asked for next, is not affected by that.
  EXPECT_EQ(KRO_GetPrgInfo("A", 2, info, &length), KRO_E_NO_TASK_MESSAGES);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(KRO_GetPrgInfo("A", 3, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "7");
  EXPECT_TRUE(SentSoFar(fake).empty()) << "kinds 2 and 3 are answered locally";
}

TEST_F(Queries, AnUnknownTaskReportsStateZeroAndIsRecorded) {
  char info[16];
  uint32_t length = 0;
  // Has to come before the query, because the query itself adds the record that is checked
  // afterwards.
  EXPECT_EQ(TaskState("never"), "<no record>");
  EXPECT_EQ(KRO_GetPrgInfo("never", 3, info, &length), KRO_OK);
  EXPECT_EQ(std::string(info, length), "0");
  EXPECT_EQ(TaskState("never"), "0");
  EXPECT_EQ(KRO_GetPrgInfo("Never", 2, info, &length), KRO_E_NO_TASK_MESSAGES);
  EXPECT_EQ(TaskState("Never"), "0") << "names are case-sensitive; kind 2 adds a record too";
}

// Runs without the fixture, so nothing connects first. Kinds 2 and 3 need no exchange with the
// controller, yet the state check comes before them and the length is still zeroed.
TEST(QueriesUnconnected, LocalKindsStillNeedAConnection) {
  char info[16];
  uint32_t length = 3;
  EXPECT_EQ(KRO_GetPrgInfo("main", 2, info, &length), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(KRO_GetPrgInfo("main", 3, info, &length), KRO_E_NOT_CONNECTED);
}

TEST_F(Queries, RequestingFilesCreatesTheDirectoryFirstAndReadsTheTotal) {
  // A push first (refused, but counted), so that the count has something to zero.
  fake.pushRaw(FramedPayload("UploadFile|../early.txt|3") + "abc");
  ASSERT_TRUE(Eventually([] { return Item(setting::kReceivedBytes) == "3"; }));

  const std::string up = root / "up";
  bool existedWhenAsked = false;
  fake.on("GetKROFiles", [&](const std::string&, FakeConnection& c) {
    // Runs when the command reaches the fake, before any reply. A check after the call could not
    // tell a directory made before the request from one made after it.
    existedWhenAsked = std::filesystem::is_directory(up);
    c.reply("GetKROFiles|00000000|1,048,576|");
  });
  uint64_t total = 0;
  ASSERT_EQ(KRO_GetKROFiles(up.c_str(), &total), KRO_OK);
  // The commas in the reply are dropped: "1,048,576" is read as 1048576.
  EXPECT_EQ(total, 1048576u);
  EXPECT_TRUE(existedWhenAsked);
  EXPECT_EQ(Item(setting::kReceivedBytes), "0");
  EXPECT_EQ(SentSoFar(fake), std::vector<std::string>{"GetKROFiles|" + up + "|"});
}

TEST_F(Queries, RequestingFilesTakesEffectEvenWhenTheSendFails) {
  fake.pushRaw(FramedPayload("UploadFile|/early.txt|3") + "abc");  // refused, counted
  ASSERT_TRUE(Eventually([] { return Item(setting::kReceivedBytes) == "3"; }));
  const std::string up = root / "up";
  Exchange other = Exchange::Begin(ProcessLink());  // another exchange holds the command channel
  ASSERT_TRUE(other);
  uint64_t total = 17;
  EXPECT_EQ(KRO_GetKROFiles(up.c_str(), &total), KRO_E_SEND_LOCK_BUSY);
  other.end();
  // The total is written only from a reply, so it keeps its 17, while the directory and the count
  // have already changed.
  EXPECT_EQ(total, 17u);
  EXPECT_TRUE(std::filesystem::is_directory(up));
  EXPECT_EQ(Item(setting::kReceivedBytes), "0");
  fake.pushRaw(FramedPayload("UploadFile|late.txt|2") + "ok");
  // The count has to start from zero again: two new bytes give 2, where a count that was not reset
  // would show 5.
  ASSERT_TRUE(Eventually([] { return Item(setting::kReceivedBytes) == "2"; }));
  EXPECT_EQ(ReadBytes(up + "/late.txt"), "ok") << "the new upload directory is in use";
}

TEST_F(Queries, RequestingFilesReplyForms) {
  // The body is what follows "GetKROFiles|" in the reply. Rows that expect a total of 17 show that
  // the call left the caller's variable alone, since 17 is what it starts with.
  struct Case {
    const char* body;
    uint32_t result;
    uint64_t total;
  };
  const std::vector<Case> cases = {
      {"00000000|512|", KRO_OK, 512},
      {"0", KRO_OK, 17},                       // no total: left as it was
      {"00000000|", KRO_OK, 17},               // an empty total likewise
      {"00000000|12x|", KRO_E_MALFORMED_NUMBER, 17},
      {"90000010|5|", 0x90000010u, 17},
  };
  for (const auto& c : cases) {
    fake.reply("GetKROFiles", std::string("GetKROFiles|") + c.body);
    uint64_t total = 17;
    EXPECT_EQ(KRO_GetKROFiles(root.str().c_str(), &total), c.result) << c.body;
    EXPECT_EQ(total, c.total) << c.body;
  }
}

TEST_F(Queries, RequestingFilesIntoADirectoryThatCannotBeMadeSendsNothing) {
  fake.pushRaw(FramedPayload("UploadFile|x/../x|3") + "abc");  // refused, counted
  ASSERT_TRUE(Eventually([] { return Item(setting::kReceivedBytes) == "3"; }));
  uint64_t total = 0;
  // Only the last directory of a path is created: "up" directly below root works in the tests
  // above, but here its parent does not exist.
  EXPECT_EQ(KRO_GetKROFiles((root / "missing/up").c_str(), &total), KRO_E_FILE_MISSING);
  WriteBytes(root / "plain", "a file");
  // A plain file already standing at the path gives the same code as a missing parent.
  EXPECT_EQ(KRO_GetKROFiles((root / "plain").c_str(), &total), KRO_E_FILE_MISSING);
  // The count goes from 3 to 0 although both calls failed, so zeroing it does not depend on the
  // directory.
  EXPECT_EQ(Item(setting::kReceivedBytes), "0");
  EXPECT_TRUE(SentSoFar(fake).empty());
}

TEST_F(Queries, RequestingFilesRefusesOnlyStateZero) {
  fake.reply("GetKROFiles", "GetKROFiles|00000000|9|");
  // State 2 is neither zero nor the 1 that a connection leaves, and the request still goes
  // through.
  HostSetsState('2');
  uint64_t total = 0;
  EXPECT_EQ(KRO_GetKROFiles(root.str().c_str(), &total), KRO_OK);
  EXPECT_EQ(total, 9u);
}

}  // namespace
}  // namespace kro::testing
