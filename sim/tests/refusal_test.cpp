// Why the simulator refused: every refusal is explained in a LastError push that is on its way
// before the reply, a command that explains itself is not explained twice, each unreadable
// variable descriptor is named, and a host that stops reading its data channel is told why
// before it is dropped. Also the lock's way out.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "password_lock.h"
#include "publisher.h"
#include "raw_client.h"
#include "refusals.h"
#include "wire/descriptor.h"

namespace kro::sim::testing {
namespace {

class Refusals : public SimulatorTest {};

// The push that must already be queued when the reply has arrived: read with a short timeout,
// so a LastError sent only after the reply, or not at all, fails the test.
std::string NextLastError(RawClient& pushes) {
  pushes.setTimeout(2000);
  return PushStartingWith(pushes, "LastError|").value_or("<none>");
}

TEST_F(Refusals, EveryRefusalIsExplainedBeforeItsReply) {
  Put("main.bas", "PRINT 1\nREM nothing\nPRINT 2\n");
  Start();
  auto pushes = Pushes();
  ASSERT_EQ(pushes->readFrame(), "CtrlStatus|IDLE|");
  auto c = Commands();
  const struct {
    std::string command;
    std::string reply;
    std::string lastError;
  } cases[] = {
      {"Run|main|", "Run|A0000006", "LastError|A0000006|program main is not compiled (compile it first)|"},
      {"Compile|gone|", "Compile|A0000003", "LastError|A0000003|no program gone|"},
      {"GetVeskInfo|41|0|", "GetVeskInfo|A0000003|", "LastError|A0000003|no setting 41|"},
      {"SetVeskInfo|0|x", "SetVeskInfo|A000000D", "LastError|A000000D|setting 0 cannot be written|"},
      {"GetProgramNameByID|9|", "GetProgramNameByID|A0000003|", "LastError|A0000003|no program number 9|"},
      {"DbStep|main|", "DbStep|A000000B|",
       "LastError|A000000B|program main is not in debug mode (put it there with DbInit)|"},
      {"Frobnicate|", "Frobnicate|A0000001", "LastError|A0000001|unknown command word 'Frobnicate'|"},
      {"Command|frobnicate|", "Command|A0000001|", "LastError|A0000001|unknown free command 'frobnicate'|"},
      {"GetGlobalVars|0|1020|10|", "GetGlobalVars|A0000002|",
       "LastError|A0000002|GetGlobalVars: a field is missing, malformed or out of its range|"},
      {"LoadFile|missing.bas|", "LoadFile|A0000003|", "LastError|A0000003|no file missing.bas|"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(c->ask(test.command), test.reply) << test.command;
    EXPECT_EQ(NextLastError(*pushes), test.lastError) << test.command;
  }
  // Compiled and in debug mode, a breakpoint on a line without a statement.
  ASSERT_EQ(c->ask("DbCompile|main|"), "DbCompile|00000000");
  ASSERT_EQ(c->ask("DbInit|main|"), "DbInit|00000000");
  EXPECT_EQ(c->ask("DbBreakpoint|main|2|"), "DbBreakpoint|A000000C");
  EXPECT_EQ(NextLastError(*pushes), "LastError|A000000C|line 2 of program main holds no statement|");
}

TEST_F(Refusals, AHostHearsWhatIsPushedOnceItHasReadTheGreeting) {
  // A host counts data channel 1 as open when the greeting has arrived; a refusal made at
  // once must reach it. Many tries, as the window of a late outlet is narrow.
  Start();
  auto c = Commands();
  for (int i = 0; i < 200; ++i) {
    RawClient pushes(simulator->data1Port());
    ASSERT_EQ(pushes.greeting, "KROSIM01");
    ASSERT_EQ(c->ask("Run|gone|"), "Run|A0000003");
    ASSERT_EQ(NextLastError(pushes), "LastError|A0000003|no program gone|") << "try " << i;
  }
}

TEST_F(Refusals, ACommandThatExplainsItselfIsNotExplainedAgain) {
  Put("bad.bas", "PRINT 1\nIF 1\n");
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  EXPECT_EQ(c->ask("Compile|bad|"), "Compile|A0000005");
  EXPECT_EQ(NextLastError(*pushes), "LastError|A0000005|bad line 2: expected THEN|");
  // The next LastError is the next refusal's, not a second one of the compile.
  EXPECT_EQ(c->ask("Run|bad|"), "Run|A0000006");
  EXPECT_EQ(NextLastError(*pushes), "LastError|A0000006|program bad is not compiled (compile it first)|");
}

TEST_F(Refusals, TheLockExplainsItsRefusals) {
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  ASSERT_EQ(c->ask("LockController|" + Digest("secret")), "LockController|00000000");
  EXPECT_EQ(c->ask("SetGlobalVars|0|0|1|1|"), "SetGlobalVars|A0000009");
  EXPECT_EQ(NextLastError(*pushes), "LastError|A0000009|the controller is locked (unlock it first)|");
  EXPECT_EQ(c->ask("UnlockController|" + Digest("secrte")), "UnlockController|A000000A");
  EXPECT_EQ(NextLastError(*pushes), "LastError|A000000A|wrong password: the controller is locked with another one|");
}

TEST_F(Refusals, EachUnreadableDescriptorIsNamed) {
  Start();
  auto pushes = Pushes();
  auto c = Commands();
  std::string block;
  for (const std::string reference : {"VR(0)", "VR(", "VR(2000)", "nosuch:x"}) {
    std::string descriptor(kDescriptorSize, '\0');
    descriptor.replace(0, reference.size(), reference);
    block += descriptor;
  }
  EXPECT_EQ(c->ask("GetVariables|4|" + block), "GetVariables|00000000|00000000;A0000002;A0000003;A0000003|0;;;|");
  const std::vector<std::string> expected = {
      "LastError|A0000002|VR(: not a reference the simulator reads (a global such as VR(3), an axis value such as "
      "DPOS(0), or PROGRAM:VARIABLE)|",
      "LastError|A0000003|VR(2000): no such variable (an index out of range?)|",
      "LastError|A0000003|nosuch:x: no such program variable (is the program's task running?)|",
  };
  for (const auto& want : expected) EXPECT_EQ(NextLastError(*pushes), want);
}

TEST(RefusalCodes, EveryCodeTheSimulatorAnswersHasAMeaning) {
  for (Code code = kUnknownCommand; code <= kReaderBehind; ++code) EXPECT_FALSE(CodeMeaning(code).empty()) << code;
  EXPECT_TRUE(CodeMeaning(kReaderBehind + 1).empty());
  Code code = 0;
  EXPECT_TRUE(ReplyCode("Run|A0000006", code));
  EXPECT_EQ(code, kNotCompiled);
  EXPECT_TRUE(ReplyCode("GetVeskInfo|00000000|x|", code));
  EXPECT_EQ(code, kOk);
  EXPECT_FALSE(ReplyCode("Run|A000000", code)) << "seven digits";
  EXPECT_FALSE(ReplyCode("Run|A0000006x", code)) << "a longer field";
  EXPECT_FALSE(ReplyCode("Run", code));
}

TEST_F(Refusals, AHostThatStopsReadingIsToldWhyBeforeItIsDropped) {
  // Each line of output is one push; kilobyte lines fill the backlog within a few thousand.
  Put("flood.bas", "WHILE 1\nPRINT \"" + std::string(1000, 'x') + "\"\nWEND\n");
  std::mutex logged;
  std::vector<std::string> log;
  options.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(logged);
    log.push_back(line);
  };
  Start();
  auto pushes = Pushes();  // never read while the program runs
  auto c = Commands();
  ASSERT_EQ(c->ask("Compile|flood|"), "Compile|00000000");
  ASSERT_EQ(c->ask("Run|flood|"), "Run|00000000");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(logged);
      if (!log.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the silent host was never dropped";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(c->ask("Stop|flood|"), "Stop|00000000");
  EXPECT_EQ(log.front(), "kro-sim: closing data channel 1 of a host that fell 16 MiB behind reading it");
  // What the socket buffers held arrives, then the reason, then the end of the connection.
  std::optional<std::string> last;
  for (auto push = pushes->readFrame(); push; push = pushes->readFrame()) last = push;
  EXPECT_EQ(last, "LastError|A0000015|the simulator closed the link: reader fell behind (16 MiB of messages unread)|");
  EXPECT_FALSE(pushes->readBytes(1)) << "the connection is closed";
}

TEST(PasswordLockWayOut, ClearForgetsThePasswordAndUnlocks) {
  const std::string secret = Digest("secret"), other = Digest("other");
  PasswordLock lock(secret, true);
  EXPECT_EQ(lock.unlock(other), kWrongPassword);
  lock.clear();
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(lock.lock(other), kOk) << "the next lock chooses the password anew";
  EXPECT_EQ(lock.unlock(secret), kWrongPassword);
  EXPECT_EQ(lock.unlock(other), kOk);
}

}  // namespace
}  // namespace kro::sim::testing
