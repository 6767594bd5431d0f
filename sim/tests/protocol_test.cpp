// The simulator over its sockets, spoken to byte by byte: the greeting and probes, malformed
// and hostile input, the file forms, what it pushes on data channel 1, the lock, and the
// test faults. What the host library sees of all this is covered by tests/e2e.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "publisher.h"
#include "raw_client.h"

namespace kro::sim::testing {
namespace {

using namespace std::chrono_literals;

// Field two of statm is the number of resident pages, which is turned into kilobytes: with
// 4096-byte pages, 1000 pages give 1000 * 4 = 4000. The simulator runs inside the test process, so
// its memory is counted here too. If the file cannot be read, resident stays 0 and so does the
// result.
long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Adds nothing to the fixture but the suite name. Files and options have to be in place before
// Start(), which the tests below keep to.
class Protocol : public SimulatorTest {};

TEST_F(Protocol, GreetsOnEveryChannelAndAnswersProbes) {
  Start();
  auto commands = Commands();
  auto pushes = Pushes();
  RawClient probes(simulator->data2Port());
  EXPECT_EQ(commands->greeting, "KROSIM01");
  EXPECT_EQ(pushes->greeting, "KROSIM01");
  EXPECT_EQ(probes.greeting, "KROSIM01");
  // A probe is eight bare bytes echoed back, not a framed command. Asking three times on one
  // connection shows that an answer does not end it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probes.send("00000000"));
    EXPECT_EQ(probes.readBytes(8), "00000000");
  }
  EXPECT_EQ(pushes->readFrame(), "CtrlStatus|IDLE|") << "a new listener learns the status at once";
  // Settings 13 and 14 tell the host where the push and probe channels listen, so it needs to know
  // the command port alone beforehand.
  EXPECT_EQ(commands->ask("GetVeskInfo|13|0|"), "GetVeskInfo|00000000|" + std::to_string(simulator->data1Port()) + "|");
  EXPECT_EQ(commands->ask("GetVeskInfo|14|0|"), "GetVeskInfo|00000000|" + std::to_string(simulator->data2Port()) + "|");
}

TEST_F(Protocol, SettingsReadWriteAndRefuse) {
  Start();
  auto c = Commands();
  // The rows run in order over one connection and build on each other: setting 12 reads 0, is set
  // to 1 and then reads 1. Setting 40 is stored empty and reads back as an empty field, while 41,
  // which was never set, is answered with A0000003. The number 4294967295 is 2^32 - 1, the largest
  // 32-bit key. Settings 5 and 13 report the simulator's own state and refuse to be written.
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"GetVeskInfo|5|0|", "GetVeskInfo|00000000|0|"},
      {"GetVeskInfo|12|0|", "GetVeskInfo|00000000|0|"},
      {"SetVeskInfo|12|1", "SetVeskInfo|00000000"},
      {"GetVeskInfo|12|0|", "GetVeskInfo|00000000|1|"},
      {"SetVeskInfo|40|", "SetVeskInfo|00000000"},
      {"GetVeskInfo|40|0|", "GetVeskInfo|00000000||"},
      {"SetVeskInfo|4294967295|far", "SetVeskInfo|00000000"},
      {"GetVeskInfo|4294967295|0|", "GetVeskInfo|00000000|far|"},
      {"GetVeskInfo|0|0|", "GetVeskInfo|00000000|KRO-SIM|"},
      {"GetVeskInfo|1|0|", "GetVeskInfo|00000000|1.0.0|"},
      {"GetVeskInfo|4|0|", "GetVeskInfo|00000000|8|"},
      {"GetVeskInfo|41|0|", "GetVeskInfo|A0000003|"},
      {"SetVeskInfo|5|1", "SetVeskInfo|A000000D"},
      {"SetVeskInfo|13|1", "SetVeskInfo|A000000D"},
      {"SetVeskInfo|40|a|b", "SetVeskInfo|A0000002"},
      {"SetVeskInfo|40", "SetVeskInfo|A0000002"},
      {"GetVeskInfo|x|0|", "GetVeskInfo|A0000002|"},
  };
  for (const auto& k : cases) EXPECT_EQ(c->ask(k.command), k.reply) << k.command;
}

TEST_F(Protocol, SurvivesMalformedInput) {
  Start();
  auto c = Commands();
  EXPECT_EQ(c->ask("Foo|1|"), "Foo|A0000001");
  EXPECT_EQ(c->ask("compile|main|"), "compile|A0000001") << "names are case-sensitive";
  EXPECT_EQ(c->ask("Compile||"), "Compile|A0000002");
  EXPECT_EQ(c->ask("Compile"), "Compile|A0000002");
  // The refusal ends in a separator here and not for Compile: the shape of a reply belongs to its
  // command and holds for errors as well.
  EXPECT_EQ(c->ask("GetGlobalVars|0|x|1|"), "GetGlobalVars|A0000002|");
  EXPECT_EQ(c->ask("DbBreakpoint|main|twelve|"), "DbBreakpoint|A0000002");
  // A text without a name, an empty frame and a header that is no number get no answer;
  // the next command is served as usual.
  ASSERT_TRUE(c->sendFrame("|x|"));
  ASSERT_TRUE(c->send("00000000"));
  // These eight bytes take the place of a length header. They are consumed whole, so the next
  // header is read from its first byte.
  ASSERT_TRUE(c->send("ZZZZZZZZ"));
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
  // The length is given because the literal holds a NUL, at which a plain conversion would stop
  // after "Run|". The eight bytes are "Run|", NUL, 0xff, 0x01 and the closing separator.
  std::string binary("Run|\0\xff\x01|", 8);
  EXPECT_EQ(c->ask(binary), "Run|A0000002");
}

TEST_F(Protocol, HostileLengthsCostOnlyTheBytesThatArrive) {
  Start();
  const long before = ResidentKilobytes();
  {
    RawClient c(simulator->commandPort());
    // The header announces 4294967280 bytes, nearly 4 GiB, of which about 1 MiB follows. The pause
    // below gives the session time to take in what came before the client leaves.
    ASSERT_TRUE(c.send("FFFFFFF0Compile|"));
    ASSERT_TRUE(c.send(std::string(1 << 20, 'x')));
    std::this_thread::sleep_for(100ms);
  }  // and gone mid-frame
  {
    RawClient c(simulator->commandPort());
    ASSERT_TRUE(c.send("7FFFFFFF"));
  }
  // Resident memory counts the pages touched, so a buffer filled to the announced size would show.
  // The 64 MiB allowed lie far above the 1 MiB really sent and far below the sizes announced,
  // which leaves room for ordinary growth.
  EXPECT_LT(ResidentKilobytes() - before, 64 * 1024) << "an announced length was allocated up front";
  // Client after client, some leaving abruptly, and the simulator keeps serving.
  for (int i = 0; i < 5; ++i) {
    RawClient c(simulator->commandPort());
    EXPECT_EQ(c.ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|") << i;
    // Clients 0, 2 and 4 leave after half of an eight-digit header, so their sessions end while
    // still waiting for the rest of it.
    if (i % 2 == 0) c.send("0000");
  }
}

TEST_F(Protocol, HostsThatCameAndWentDoNotCountAgainstTheConnectionCap) {
  Start();
  // One hundred visits exceed the cap of 64, so if departed clients kept their places, a later
  // round would get no greeting.
  for (int i = 0; i < 100; ++i) {
    RawClient pushes(simulator->data1Port());
    ASSERT_EQ(pushes.greeting, "KROSIM01") << i;
  }
  EXPECT_EQ(Commands()->greeting, "KROSIM01");
  // Connections that stay still count: beyond the cap, new ones are closed without greeting.
  std::vector<std::unique_ptr<RawClient>> held;
  // The client greeted above was a temporary and is gone, so these 64 fill the cap exactly and the
  // last of them is still greeted. They sit on the push port while the one refused comes to the
  // command port: the channels share one cap.
  for (int i = 0; i < 64; ++i) held.push_back(Pushes());
  EXPECT_EQ(held.back()->greeting, "KROSIM01");
  EXPECT_EQ(RawClient(simulator->commandPort(), 2000).greeting, "");
}

TEST_F(Protocol, DownFileStoresOnlyWhatMatchesItsDigest) {
  Put("keep.txt", "old");
  Start();
  auto c = Commands();
  // The 15 bytes hold a separator and a NUL. Content is taken by its announced size, so neither
  // ends it.
  const std::string content("line|with\0bytes", 15);
  EXPECT_EQ(c->ask(FileHeader("DownFile", "dir/a.bin", content), content), "DownFile|00000000");
  EXPECT_EQ(Stored("dir/a.bin"), content);
  // The digest is well formed but belongs to other content, which gives A0000004. A digest that is
  // malformed gives A0000002, as further down.
  EXPECT_EQ(c->ask(FileHeader("DownFile", "keep.txt", "new", Digest("other")), "new"), "DownFile|A0000004");
  EXPECT_EQ(Stored("keep.txt"), "old") << "a mismatch stores nothing";
  // No BackUpProject came before, so this file does not wait for a DownProject and is stored at
  // once. An empty file is valid and has a digest of its own.
  EXPECT_EQ(c->ask(FileHeader("DownFileUncheck", "u.txt", "", Digest("")), ""), "DownFileUncheck|00000000");
  EXPECT_EQ(Stored("u.txt"), "");
  // Refused names still have their bytes read, so the stream stays in step.
  for (const char* name : {"../escape.txt", "/abs.txt", "a\\b.txt", ".kro-sim-x"}) {
    EXPECT_EQ(c->ask(FileHeader("DownFile", name, "evil"), "evil"), "DownFile|A0000002") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(store.parent_path() / "escape.txt"));
  // The size is eight hexadecimal digits and G is none. Without a size the simulator cannot know
  // how many bytes follow, so the test sends none after the command.
  EXPECT_EQ(c->ask("DownFile|x.txt|0000000G|" + Digest("")), "DownFile|A0000002") << "no size, nothing read";
  // Here the size is readable and only the digest is not. The two bytes must still be consumed, or
  // they would be taken for the start of the next header; the GetVeskInfo below shows that they
  // were.
  EXPECT_EQ(c->ask("DownFile|x.txt|00000002|nodigest", "ab"), "DownFile|A0000002");
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
  EXPECT_TRUE(WorkingEntries(store).empty()) << "working file left";
}

TEST_F(Protocol, FilesAreServedInlineRawAndDescribed) {
  const std::string content = "PRINT 1\n";
  Put("main.bas", content);
  Start();
  auto c = Commands();
  // The content goes into the reply as it is, line break included, with its digest behind it.
  EXPECT_EQ(c->ask("LoadFile|main.bas|"), "LoadFile|00000000|" + content + "|" + Digest(content) + "|");
  EXPECT_EQ(c->ask("LoadFile|none.bas|"), "LoadFile|A0000003|");
  // The last field picks what is told: 0 the digest, 1 the size in decimal, and 2 is refused. A
  // missing file gives A0000003 but a name leading out of the store A0000002, whether or not
  // something exists there.
  EXPECT_EQ(c->ask("GetFileInfo|main.bas|0|"), "GetFileInfo|00000000|" + Digest(content) + "|");
  EXPECT_EQ(c->ask("GetFileInfo|main.bas|1|"), "GetFileInfo|00000000|8|");
  EXPECT_EQ(c->ask("GetFileInfo|main.bas|2|"), "GetFileInfo|A0000002|");
  EXPECT_EQ(c->ask("GetFileInfo|none.bas|1|"), "GetFileInfo|A0000003|");
  EXPECT_EQ(c->ask("GetFileInfo|../x|1|"), "GetFileInfo|A0000002|");
  // Raw content: exactly the bytes asked for, no frame, no reply.
  ASSERT_TRUE(c->sendFrame("LoadFileContext|main.bas|8"));
  EXPECT_EQ(c->readBytes(8), content);
  ASSERT_TRUE(c->sendFrame("LoadFileContext|main.bas|3"));
  EXPECT_EQ(c->readBytes(3), "PRI");
  ASSERT_TRUE(c->sendFrame("LoadFileContext|none.bas|4"));
  // There is no reply in which an error could be told, and the host waits for the four bytes it
  // asked for, so NULs fill their place.
  EXPECT_EQ(c->readBytes(4), std::string(4, '\0')) << "a missing file still keeps the stream in step";
  EXPECT_EQ(c->ask("GetProgramNameByID|0|"), "GetProgramNameByID|00000000|main|");
  EXPECT_EQ(c->ask("GetProgramNameByID|1|"), "GetProgramNameByID|A0000003|");
}

TEST_F(Protocol, LoadFileContextReadsItsSizeAsTheHostDoes) {
  Put("main.bas", "PRINT 1\n");
  Start();
  // A sign and leading zeros are read as the host reads them, and exactly that many bytes
  // come back: the next command is answered in step.
  const struct {
    const char* size;
    std::string content;
  } served[] = {{"+5", "PRINT"}, {"005", "PRINT"}, {"-0", ""}, {"+10", std::string("PRINT 1\n\0\0", 10)}};
  for (const auto& test : served) {
    // Each size gets its own connection, so that one misread size cannot disturb the rows after
    // it. In the last row the file has 8 bytes and 10 are asked for, so two NULs make up the rest;
    // "-0" asks for nothing and the next command follows directly.
    auto c = Commands();
    ASSERT_TRUE(c->sendFrame(std::string("LoadFileContext|main.bas|") + test.size));
    EXPECT_EQ(c->readBytes(test.content.size()), test.content) << test.size;
    EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|") << test.size;
  }
  // A size no file can have ("-1" is 2^32 - 1 to the host) or none at all cannot be answered
  // in step: the connection is closed, so that the host's read ends instead of waiting.
  for (const char* size : {"-1", "268435457", "4294967296", "9000000000000000000", "", "+", "5x", "0x10", " 5"}) {
    // 268435457 is one more than the largest size served, and 4294967296 is 2^32, which would wrap
    // to 0 in 32 bits. "5x", "0x10" and " 5" are forms that a lenient number parser could accept
    // in whole or in part.
    auto c = Commands();
    ASSERT_TRUE(c->sendFrame(std::string("LoadFileContext|nofile|") + size));
    EXPECT_TRUE(c->closedByPeer()) << "size '" << size << "'";
  }
  EXPECT_EQ(Commands()->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
}

TEST_F(Protocol, AHostLeavingMidContentEndsItsSession) {
  Start();
  // The largest file there can be, and a size beyond any, which once meant endless padding.
  for (const char* size : {"268435456", "9000000000000000000"}) {
    auto c = Commands();
    ASSERT_TRUE(c->sendFrame(std::string("LoadFileContext|nofile|") + size));
    // The result is left unchecked because the two sizes end differently: the first yields NULs,
    // while the second has its connection closed.
    c->readBytes(1000);
  }  // and gone with most of the padding unsent
  // Each session must notice its host has gone and end: stop() joins them.
  simulator->stop();
  EXPECT_FALSE(RawClient(simulator->commandPort(), 500).connected()) << "stopped";
}

TEST_F(Protocol, GetKROFilesPushesEveryFileThenAnswersTheTotal) {
  Put("a.bas", "PRINT 1\n");
  Put("sub/b.bin", std::string("x|\0y", 4));
  Start();
  auto pushes = Pushes();
  // Reading the first status shows that this listener is registered before the files are pushed.
  ASSERT_EQ(pushes->readFrame(), "CtrlStatus|IDLE|");
  auto c = Commands();
  // The total is 8 + 4 = 12 bytes. The PC directory in the command has no influence on the names
  // pushed, which are relative to the store and come in sorted order.
  EXPECT_EQ(c->ask("GetKROFiles|C:\\pc\\dir|"), "GetKROFiles|00000000|12|");
  EXPECT_EQ(pushes->readFrame(), "UploadFile|a.bas|8|");
  EXPECT_EQ(pushes->readBytes(8), "PRINT 1\n");
  EXPECT_EQ(pushes->readFrame(), "UploadFile|sub/b.bin|4|");
  EXPECT_EQ(pushes->readBytes(4), std::string("x|\0y", 4));
}

TEST_F(Protocol, GetKROFilesPushesAFileLargerThanTheBacklogLimit) {
  std::string big(Publisher::kMaxPendingBytes + (1u << 20), '\0');
  // i * 7 alone repeats every 256 bytes, so swapped or lost blocks could look right. The second
  // term shifts each 4096-byte block by one: byte 0 is 0, and byte 4096 is 28672 + 1, which is 1
  // modulo 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  Put("big.bin", big);
  Put("bad.bas", "IF 1\n");
  Start();
  auto pushes = Pushes();
  ASSERT_EQ(pushes->readFrame(), "CtrlStatus|IDLE|");
  auto c = Commands();
  // Sent without waiting for the answer, which comes after the files. The content exceeds the
  // backlog limit, so this one thread has to read the pushes first; waiting for the reply here
  // could leave both sides waiting for each other.
  ASSERT_TRUE(c->sendFrame("GetKROFiles|d|"));
  EXPECT_EQ(pushes->readFrame(), "UploadFile|bad.bas|5|");
  EXPECT_EQ(pushes->readBytes(5), "IF 1\n");
  EXPECT_EQ(pushes->readFrame(), "UploadFile|big.bin|" + std::to_string(big.size()) + "|");
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(pushes->readBytes(big.size()) == big) << "the file's bytes";
  EXPECT_EQ(c->readFrame(), "GetKROFiles|00000000|" + std::to_string(big.size() + 5) + "|");
  // The push channel is still open and in step.
  ASSERT_NE(c->ask("Compile|bad|"), "Compile|00000000");
  EXPECT_TRUE(PushStartingWith(*pushes, "LastError|"));
}

TEST_F(Protocol, ARunPushesItsOutputBeforeItsEnd) {
  Put("main.bas", "PRINT \"hi\"\nFOR i = 1 TO 3\nPRINT i;\nNEXT\n");
  Put("bad.bas", "PRINT 1\nIF 1\nENDIF\n");
  Put("fail.bas", "x = 0\nPRINT 1 / x\n");
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  EXPECT_EQ(c->ask("Run|main|"), "Run|A0000006") << "not compiled yet";
  EXPECT_EQ(c->ask("Compile|main|"), "Compile|00000000");
  EXPECT_EQ(c->ask("Run|main|"), "Run|00000000");
  std::vector<std::string> seen;
  // Collects what is pushed on the way, the final TaskState included, since the expected states
  // below end with it.
  ASSERT_TRUE(PushStartingWith(*pushes, "TaskState|main|3|", &seen));
  std::string output;
  std::vector<std::string> states;
  for (const std::string& push : seen) {
    // "TaskMessage|main|" is 17 characters long, and 18 with the closing separator. For
    // "TaskMessage|main|hi\n|", 21 characters, this takes 3 from position 17: "hi\n". Pieces are
    // joined because output may be spread over several pushes.
    if (push.rfind("TaskMessage|main|", 0) == 0) output += push.substr(17, push.size() - 18);
    if (push.rfind("TaskState|", 0) == 0) states.push_back(push);
  }
  EXPECT_EQ(output, "hi\n123");
  EXPECT_EQ(states, (std::vector<std::string>{"TaskState|main|1|", "TaskState|main|3|"}));

  EXPECT_EQ(c->ask("Compile|bad|"), "Compile|A0000005");
  EXPECT_EQ(PushStartingWith(*pushes, "LastError|"), "LastError|A0000005|bad line 2: expected THEN|");
  EXPECT_EQ(c->ask("Compile|fail.bas|"), "Compile|00000000");
  EXPECT_EQ(c->ask("Run|fail.bas|"), "Run|00000000");
  EXPECT_EQ(PushStartingWith(*pushes, "LastError|"), "LastError|A0000008|fail.bas line 2: division by zero|");
  // Searching for LastError has already discarded the state 1 pushed at the start. Finding state 4
  // afterwards therefore also shows that the error text is pushed before the state that reports
  // the failure.
  EXPECT_EQ(PushStartingWith(*pushes, "TaskState|"), "TaskState|fail.bas|4|");
  EXPECT_EQ(c->ask("Compile|none|"), "Compile|A0000003");
  // A replaced source must be compiled again.
  EXPECT_EQ(c->ask(FileHeader("DownFile", "main.bas", "PRINT 2\n"), "PRINT 2\n"), "DownFile|00000000");
  EXPECT_EQ(c->ask("Run|main|"), "Run|A0000006");
}

// The texts of a compile error and a runtime error name the program as the host asked for it,
// the line, and what went wrong; the host shows them as they are.
TEST_F(Protocol, ErrorTextsNameTheProgramItsLineAndTheFault) {
  Put("broken.bas", "x = 1\nWHILE x < 3\nx = x + 1\n");
  Put("div.bas", "PRINT \"before\"\nd = 0\nPRINT 1 / d\nPRINT \"after\"\n");
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  EXPECT_EQ(c->ask("Compile|broken|"), "Compile|A0000005");
  EXPECT_EQ(PushStartingWith(*pushes, "LastError|"), "LastError|A0000005|broken line 2: WHILE without WEND|");
  ASSERT_EQ(c->ask("Compile|div|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|div|"), "Run|00000000");
  EXPECT_EQ(PushStartingWith(*pushes, "LastError|"), "LastError|A0000008|div line 3: division by zero|");
}

TEST_F(Protocol, EndlessProgramsStopAndResetRestoresTheGlobals) {
  Put("spin.bas", "WHILE 1\nVR(1) = VR(1) + 1\nWEND\n");
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  EXPECT_EQ(c->ask("SetGlobalVars|0|5|1|7|"), "SetGlobalVars|00000000");
  // Saves the globals as they are now, with VR(5) at 7. The 8 written next and the counting in
  // VR(1) come after it, so the reset below has to undo both.
  EXPECT_EQ(c->ask("WriteInitial|"), "WriteInitial|00000000");
  EXPECT_EQ(c->ask("SetGlobalVars|0|5|1|8|"), "SetGlobalVars|00000000");
  ASSERT_EQ(c->ask("Compile|spin|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|spin|"), "Run|00000000");
  // The order of the two searches matters: looking for TaskState first skips the IDLE sent on
  // connecting, so the next CtrlStatus found is the one caused by the run.
  EXPECT_EQ(PushStartingWith(*pushes, "TaskState|"), "TaskState|spin|1|");
  EXPECT_EQ(PushStartingWith(*pushes, "CtrlStatus|"), "CtrlStatus|RUN|");
  EXPECT_EQ(c->ask("Run|spin|"), "Run|A0000007");
  EXPECT_EQ(c->ask("GetTaskInfo|spin|0|"), "GetTaskInfo|00000000|1|");
  EXPECT_EQ(c->ask("Stop|spin|"), "Stop|00000000");
  EXPECT_EQ(PushStartingWith(*pushes, "TaskState|"), "TaskState|spin|0|");
  EXPECT_EQ(PushStartingWith(*pushes, "CtrlStatus|"), "CtrlStatus|IDLE|");
  ASSERT_EQ(c->ask("Run|spin|"), "Run|00000000");
  // The reset has no reply: the next answer is that of the next command.
  ASSERT_TRUE(c->sendFrame("ResetCtrl|"));
  // State 0 shows that the reset stopped the endless program, and that it took effect before the
  // next command was served.
  EXPECT_EQ(c->ask("GetTaskInfo|spin|0|"), "GetTaskInfo|00000000|0|");
  EXPECT_EQ(c->ask("GetGlobalVars|0|5|1|"), "GetGlobalVars|00000000|7|");
  EXPECT_EQ(c->ask("GetGlobalVars|0|1|1|"), "GetGlobalVars|00000000|0|");
}

TEST_F(Protocol, DebuggerStepsByLines) {
  Put("dbg.bas",
      "x = 1\n"          // 1
      "GOSUB twice\n"    // 2
      "PRINT x\n"        // 3
      "END\n"            // 4
      "twice:\n"         // 5
      "x = x * 2\n"      // 6
      "RETURN\n");       // 7
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  ASSERT_EQ(PushStartingWith(*pushes, "CtrlStatus|"), "CtrlStatus|IDLE|");
  EXPECT_EQ(c->ask("DbStep|dbg|"), "DbStep|A000000B|") << "not in debug mode";
  ASSERT_EQ(c->ask("DbCompile|dbg|"), "DbCompile|00000000");
  EXPECT_EQ(c->ask("DbBreakpoint|dbg|5|"), "DbBreakpoint|A000000C") << "a label holds no statement";
  EXPECT_EQ(c->ask("DbBreakpoint|dbg|0|"), "DbBreakpoint|A0000002");
  EXPECT_EQ(c->ask("DbBreakpoint|dbg|6|"), "DbBreakpoint|00000000");
  EXPECT_EQ(c->ask("DbClearpoint|dbg|3|"), "DbClearpoint|A0000003");
  ASSERT_EQ(c->ask("DbInit|dbg|"), "DbInit|00000000");
  EXPECT_EQ(PushStartingWith(*pushes, "CtrlStatus|"), "CtrlStatus|DEBUG|");
  EXPECT_EQ(c->ask("DbRun|dbg|"), "DbRun|00000000|00000006|");
  EXPECT_EQ(c->ask("DbLocalVars|dbg||"), "DbLocalVars|00000000|x=1|");
  EXPECT_EQ(c->ask("DbStep|dbg|"), "DbStep|00000000|00000007|");
  EXPECT_EQ(c->ask("DbStep|dbg|"), "DbStep|00000000|00000003|") << "out of the subroutine";
  EXPECT_EQ(c->ask("DbLocalVars|dbg|any|"), "DbLocalVars|00000000|x=2|");
  EXPECT_EQ(c->ask("DbRun|dbg|"), "DbRun|00000000|00000006|") << "run starts over";
  EXPECT_EQ(c->ask("DbDeletepoints|dbg|"), "DbDeletepoints|00000000");
  EXPECT_EQ(c->ask("DbRun|dbg|"), "DbRun|00000000|00000000|") << "no breakpoint: to the end";
  ASSERT_EQ(c->ask("DbInit|dbg|"), "DbInit|00000000");
  EXPECT_EQ(c->ask("DbStep|dbg|"), "DbStep|00000000|00000002|");
  EXPECT_EQ(c->ask("DbNext|dbg|"), "DbNext|00000000|00000003|") << "over the subroutine";
  EXPECT_EQ(c->ask("DbContinue|dbg|"), "DbContinue|00000000|00000000|");
  EXPECT_EQ(c->ask("GetTaskInfo|dbg|0|"), "GetTaskInfo|00000000|3|");
  EXPECT_EQ(c->ask("DbQuit|dbg|"), "DbQuit|00000000");
  EXPECT_EQ(c->ask("DbQuit|dbg|"), "DbQuit|A000000B");
}

TEST_F(Protocol, DebuggerAnswersWhileAProgramRunsOn) {
  options.debugReplyLimitMs = 100;
  Put("loop.bas", "n = 0\nWHILE 1\nn = n + 1\nWAIT 1\nWEND\n");
  Start();
  auto c = Commands();
  ASSERT_EQ(c->ask("Compile|loop|"), "Compile|00000000");
  ASSERT_EQ(c->ask("DbInit|loop|"), "DbInit|00000000");
  const auto started = std::chrono::steady_clock::now();
  // The loop has no breakpoint and no end, so the reply comes once the 100 ms limit is over while
  // the program goes on, as state 1 shows. The line it names depends on timing, so only its
  // leading zero is checked.
  const std::string running = c->ask("DbContinue|loop|");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(running.substr(0, 21), "DbContinue|00000000|0") << running;
  EXPECT_EQ(c->ask("GetTaskInfo|loop|0|"), "GetTaskInfo|00000000|1|");
  const std::string paused = c->ask("DbPause|loop|");
  ASSERT_EQ(paused.size(), 26u) << paused;
  const std::uint32_t line = ParseHex(paused.substr(17, 8));
  EXPECT_TRUE(line >= 2 && line <= 5) << paused;
  EXPECT_EQ(c->ask("GetTaskInfo|loop|0|"), "GetTaskInfo|00000000|2|");
  EXPECT_EQ(c->ask("Run|loop|"), "Run|A0000007") << "being debugged";
  EXPECT_EQ(c->ask("Stop|loop|"), "Stop|00000000");
  // Stop ended the debug session along with the task, so a step is refused as it is outside debug
  // mode.
  EXPECT_EQ(c->ask("DbStep|loop|"), "DbStep|A000000B|");
}

TEST_F(Protocol, DataCommandsAnswerInTheirOwnShapes) {
  Put("vars.bas", "count = 3\nspeed = 12.5\n");
  Start();
  auto c = Commands();
  ASSERT_EQ(c->ask("Compile|vars|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|vars|"), "Run|00000000");
  EXPECT_EQ(c->ask("SetGlobalVars|0|2|2|1.5|-2|"), "SetGlobalVars|00000000");
  EXPECT_EQ(c->ask("SetGlobalVars|0|2|3|1|2|"), "SetGlobalVars|A0000002") << "count and values disagree";
  // Values 1.5 and -2 went to places 2 and 3. Place 4 was never written and reads as 0, so the
  // refused command above left no part of its values behind.
  EXPECT_EQ(c->ask("GetGlobalVars|0|2|3|"), "GetGlobalVars|00000000|1.5,-2,0|");
  EXPECT_EQ(c->ask("GetGlobalVars|9|0|1|"), "GetGlobalVars|A0000002|");
  // Motion blocks hold any bytes, separators included.
  const std::string block("a|b\0c", 5);
  // The block is whatever follows the second field up to the end of the frame, so it carries no
  // closing separator, and neither does the reply that returns it.
  EXPECT_EQ(c->ask("SetMotionVars|1|-2|" + block), "SetMotionVars|00000000");
  EXPECT_EQ(c->ask("GetMotionVars|1|-2|"), "GetMotionVars|00000000|" + block);
  EXPECT_EQ(c->ask("GetMotionVars|1|3|"), "GetMotionVars|A0000003");
  EXPECT_EQ(c->ask("Command|MOVEABS 1, 0.5"), "Command|00000000||");
  EXPECT_EQ(c->ask("Command|?IDLE(1)"), "Command|00000000|0|");
  EXPECT_EQ(c->ask("Command|EXPLODE"), "Command|A0000001|");
  EXPECT_EQ(c->ask("GetAxesPosInfo|2|0|1|").substr(0, 28), "GetAxesPosInfo|00000000|0|0|");
  EXPECT_EQ(c->ask("GetAxesPosInfo|2|0|8|"), "GetAxesPosInfo|A0000002|||||") << "a field for every value asked";
  EXPECT_EQ(c->ask("GetAxesPosInfo|2|0|"), "GetAxesPosInfo|A0000002|||||");
  // Variable descriptors: the name in the first 148 bytes, NUL-terminated.
  auto descriptor = [](std::string name) {
    std::string d(156, '\0');
    name.copy(d.data(), name.size());
    d[150] = '|';
    return d;
  };
  // Run answers before the program has finished, and speed is set on its last line. The wait is
  // bounded at 500 rounds, so a task that never ends fails the checks below instead of hanging the
  // test.
  for (int i = 0; i < 500 && c->ask("GetTaskInfo|vars|0|") != "GetTaskInfo|00000000|3|"; ++i) {
    std::this_thread::sleep_for(2ms);  // until the task has run its two lines
  }
  const std::string asked = descriptor("vars:speed") + descriptor("VR(2)") + descriptor("vars:none") +
                            descriptor("DPOS(0)") + std::string(156, 'x');
  // Codes and values are two lists of five in the order asked. A name that is not found, or a
  // record without a NUL, leaves its value empty and does not spoil the others.
  EXPECT_EQ(c->ask("GetVariables|5|" + asked),
            "GetVariables|00000000|00000000;00000000;A0000003;00000000;A0000002|12.5;1.5;;0;|");
  // Two records are announced and one is sent, so nothing is looked up, but the reply still has
  // two codes and two empty values.
  EXPECT_EQ(c->ask("GetVariables|2|" + descriptor("VR(0)")), "GetVariables|A0000002|A0000002;A0000002|;|");
  EXPECT_EQ(c->ask("GetTaskInfo|vars|4|"), "GetTaskInfo|00000000|2|");
  EXPECT_EQ(c->ask("GetTaskInfo|vars|9|"), "GetTaskInfo|A0000002|");
  EXPECT_EQ(c->ask("GetTaskInfo|ghost|0|"), "GetTaskInfo|A0000003|");
  EXPECT_EQ(c->ask("ResetMotion|"), "ResetMotion|00000000");
  EXPECT_EQ(c->ask("GetMotionVars|1|-2|"), "GetMotionVars|A0000003");
  EXPECT_EQ(c->ask("DeleteDcypSource|vars|"), "DeleteDcypSource|00000000");
}

TEST_F(Protocol, LockRefusesChangesUntilTheSamePasswordUnlocks) {
  const std::string secret = Digest("secret");
  const std::string other = Digest("other");
  Start();
  auto c = Commands();
  // No password was configured, so the first lock sets the one that must be used to unlock.
  EXPECT_EQ(c->ask("LockController|" + secret), "LockController|00000000");
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|1|");
  EXPECT_EQ(c->ask("SetGlobalVars|0|0|1|1|"), "SetGlobalVars|A0000009");
  EXPECT_EQ(c->ask("DbStep|main|"), "DbStep|A0000009|");
  EXPECT_EQ(c->ask("LoadFile|main.bas|"), "LoadFile|A0000009|");
  // The refused content still has to be read from the connection, or its bytes would be taken for
  // the next header.
  EXPECT_EQ(c->ask(FileHeader("DownFile", "a.txt", "abc"), "abc"), "DownFile|A0000009");
  EXPECT_FALSE(Stored("a.txt"));
  EXPECT_EQ(c->ask(FileHeader("DownFileUncheck", "a.lib", "abc"), "abc"), "DownFileUncheck|A0000009");
  EXPECT_EQ(c->ask("LoadProject|"), "LoadProject|A0000009");
  EXPECT_EQ(c->ask("BackUpProject|"), "BackUpProject|A0000009");
  EXPECT_EQ(c->ask("DownProject|a.kroprj|<Project><Programs/></Project>|" + Digest("<Project><Programs/></Project>")),
            "DownProject|A0000009");
  EXPECT_EQ(c->ask("UnlockController|" + other), "UnlockController|A000000A");
  // One digit short is a malformed digest and gives A0000002, unlike the well-formed but wrong one
  // above.
  EXPECT_EQ(c->ask("UnlockController|" + secret.substr(1)), "UnlockController|A0000002");
  // Locking again with another password is refused, so the password in force cannot be replaced
  // while locked.
  EXPECT_EQ(c->ask("LockController|" + other), "LockController|A000000A");
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|1|");
  EXPECT_EQ(c->ask("UnlockController|" + secret), "UnlockController|00000000");
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
  EXPECT_EQ(c->ask("SetGlobalVars|0|0|1|1|"), "SetGlobalVars|00000000");
  EXPECT_EQ(c->ask("LoadProject|"), "LoadProject|A0000003") << "no project was stored while locked";
  EXPECT_EQ(c->ask("GetFileInfo|a.lib|0|"), "GetFileInfo|A0000003|");
}

TEST_F(Protocol, StartsLockedWithAConfiguredPassword) {
  // Capitals are accepted in the options, and the lower-case digest sent over the socket still
  // matches.
  options.passwordDigest = "5EF50BDFAEBA5BE9DABDC9804099A663";  // "secret", in capitals
  options.locked = true;
  Start();
  auto c = Commands();
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|1|");
  EXPECT_EQ(c->ask("UnlockController|" + Digest("secret")), "UnlockController|00000000");
  SimulatorOptions bad = options;
  // bad.locked is still true. Being locked with no password could never be undone over the
  // sockets, so the constructor refuses it, as it does a text that is no digest.
  bad.passwordDigest.clear();
  EXPECT_THROW(Simulator{bad}, std::invalid_argument);
  bad.passwordDigest = "xyz";
  EXPECT_THROW(Simulator{bad}, std::invalid_argument);
}

TEST_F(Protocol, FaultsForTests) {
  options.faults.dropAfterCommands = 2;
  options.faults.garbageReplyAt = 1;
  options.faults.silentProbe = true;
  options.faults.replyDelayMs = 50;
  Start();
  auto c = Commands();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->sendFrame("GetVeskInfo|5|0|"));
  // Read as bare bytes, because the garbage stands where the reply's length header would be.
  // Commands count from 1, so the second one is answered properly and then reaches the limit of
  // two.
  EXPECT_EQ(c->readBytes(8), "GARBAGE!");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_EQ(c->ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
  EXPECT_TRUE(c->closedByPeer()) << "dropped after two commands";
  RawClient probes(simulator->data2Port(), 300);
  ASSERT_TRUE(probes.send("00000000"));
  EXPECT_FALSE(probes.readBytes(8)) << "the probe stays unanswered";
  auto again = Commands();
  ASSERT_TRUE(again->sendFrame("GetVeskInfo|5|0|"));
  EXPECT_EQ(again->readBytes(8), "GARBAGE!") << "faults count per connection";
}

TEST_F(Protocol, StopEndsEverythingPromptly) {
  Put("spin.bas", "WHILE 1\nWEND\n");
  Start();
  auto c = Commands();
  auto pushes = Pushes();
  ASSERT_EQ(c->ask("Compile|spin|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|spin|"), "Run|00000000");
  // Together with the spinning program this gives stop() two things that would not end by
  // themselves: a task without an end and a session blocked in a read.
  ASSERT_TRUE(c->send("0000"));  // a header cut short: the session waits in its read
  std::this_thread::sleep_for(20ms);
  const auto started = std::chrono::steady_clock::now();
  simulator->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(c->closedByPeer());
  const auto draining = std::chrono::steady_clock::now();
  // No push starts with this text, so the search reads whatever is still queued until the channel
  // ends. The time check after it tells a closed connection from a read that ran into its timeout.
  EXPECT_FALSE(PushStartingWith(*pushes, "never")) << "the push channel ends";
  EXPECT_LT(std::chrono::steady_clock::now() - draining, 2s) << "closed, not timed out";
  simulator->stop();  // idempotent
}

}  // namespace
}  // namespace kro::sim::testing
