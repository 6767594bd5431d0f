// Hosts asking every part of the controller at once, each on a connection of its own, while a
// program runs and moves an axis: every answer must still be right, and no pair of commands
// may wait on each other for ever (the parts have locks of their own, taken in one order).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "wire_format.h"

namespace kro::sim::testing {
namespace {

constexpr int kRounds = 100;

// The number in a one-field reply "Word|00000000|n|"; fails the test for anything else.
std::int64_t ValueOf(const std::string& reply, std::string_view word) {
  const std::string prefix = std::string(word) + "|00000000|";
  std::int64_t value = -1;
  EXPECT_TRUE(reply.rfind(prefix, 0) == 0 && reply.back() == '|' &&
              ParseInteger(std::string_view(reply).substr(prefix.size(), reply.size() - prefix.size() - 1), value))
      << reply;
  return value;
}

std::string Descriptor(const std::string& name) {
  std::string d(156, '\0');
  name.copy(d.data(), name.size());
  return d;
}

class Concurrency : public SimulatorTest {};

TEST_F(Concurrency, EveryFamilyAnswersRightWhileTheOthersRun) {
  Put("spin.bas", "SPEED 0, 100000\nn = 0\nWHILE 1\nn = n + 1\nVR(1) = n\nMOVE 0, 1\nWEND\n");
  Put("short.bas", "PRINT \"done\"\n");
  Put("dbg.bas", "x = 1\nx = 2\nx = 3\n");
  Start();
  auto pushes = Pushes();
  auto main = Commands();
  ASSERT_EQ(main->ask("Compile|spin|"), "Compile|00000000");
  ASSERT_EQ(main->ask("Run|spin|"), "Run|00000000");

  const std::vector<std::function<void(RawClient&)>> hosts = {
      [](RawClient& c) {  // free commands: a task's variable, the globals and an axis
        std::int64_t lastCount = 0, lastVr = 0;
        for (int i = 0; i < kRounds; ++i) {
          const std::int64_t count = ValueOf(c.ask("Command|VAR spin n"), "Command");
          EXPECT_GE(count, lastCount);
          lastCount = count;
          const std::int64_t vr = ValueOf(c.ask("Command|?VR(1)"), "Command");
          EXPECT_GE(vr, lastVr);
          lastVr = vr;
          const std::string moved = c.ask("Command|MOVE 1, 1");
          EXPECT_TRUE(moved == "Command|00000000||" || moved == "Command|A000000E|") << moved;
        }
      },
      [](RawClient& c) {  // variable references
        const std::string asked = Descriptor("spin:n") + Descriptor("VR(1)") + Descriptor("DPOS(1)");
        for (int i = 0; i < kRounds; ++i) {
          const std::string reply = c.ask("GetVariables|3|" + asked);
          EXPECT_EQ(reply.rfind("GetVariables|00000000|00000000;00000000;00000000|", 0), 0u) << reply;
        }
      },
      [this](RawClient& c) {  // settings
        for (int i = 0; i < kRounds; ++i) {
          ASSERT_EQ(c.ask("SetVeskInfo|40|" + std::to_string(i)), "SetVeskInfo|00000000");
          EXPECT_EQ(c.ask("GetVeskInfo|40|0|"), "GetVeskInfo|00000000|" + std::to_string(i) + "|");
          EXPECT_EQ(c.ask("GetVeskInfo|5|0|"), "GetVeskInfo|00000000|0|");
          EXPECT_EQ(c.ask("GetVeskInfo|13|0|"), "GetVeskInfo|00000000|" + std::to_string(simulator->data1Port()) + "|");
        }
      },
      [](RawClient& c) {  // files
        for (int i = 0; i < kRounds; ++i) {
          const std::string content = "content " + std::to_string(i);
          ASSERT_EQ(c.ask(FileHeader("DownFile", "f.txt", content), content), "DownFile|00000000");
          EXPECT_EQ(c.ask("LoadFile|f.txt|"), "LoadFile|00000000|" + content + "|" + Digest(content) + "|");
        }
      },
      [](RawClient& c) {  // globals, apart from those the program writes
        for (int i = 0; i < kRounds; ++i) {
          ASSERT_EQ(c.ask("SetGlobalVars|0|100|1|" + std::to_string(i) + "|"), "SetGlobalVars|00000000");
          EXPECT_EQ(c.ask("GetGlobalVars|0|100|1|"), "GetGlobalVars|00000000|" + std::to_string(i) + "|");
        }
      },
      [](RawClient& c) {  // motion data and the axes' reset
        for (int i = 0; i < kRounds; ++i) {
          ASSERT_EQ(c.ask("SetMotionVars|1|1|" + std::to_string(i)), "SetMotionVars|00000000");
          EXPECT_EQ(c.ask("GetMotionVars|1|1|"), "GetMotionVars|00000000|" + std::to_string(i));
          ASSERT_EQ(c.ask("ResetMotion|"), "ResetMotion|00000000");
          EXPECT_EQ(c.ask("GetMotionVars|1|1|"), "GetMotionVars|A0000003");
        }
      },
      [](RawClient& c) {  // programs and the debugger beside the running task
        for (int i = 0; i < kRounds; ++i) {
          ASSERT_EQ(c.ask("Compile|short|"), "Compile|00000000");
          const std::string run = c.ask("Run|short|");
          EXPECT_TRUE(run == "Run|00000000" || run == "Run|A0000007") << run;
          ASSERT_EQ(c.ask("Compile|dbg|"), "Compile|00000000");
          ASSERT_EQ(c.ask("DbInit|dbg|"), "DbInit|00000000");
          EXPECT_EQ(c.ask("DbStep|dbg|"), "DbStep|00000000|00000002|");
          EXPECT_EQ(c.ask("DbQuit|dbg|"), "DbQuit|00000000");
          EXPECT_EQ(c.ask("GetTaskInfo|spin|0|"), "GetTaskInfo|00000000|1|");
        }
      },
  };
  std::vector<std::thread> threads;
  for (const auto& host : hosts) {
    threads.emplace_back([this, &host] {
      auto c = Commands();
      host(*c);
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The pushes of all that are still in order, and the reset ends the program.
  ASSERT_TRUE(main->sendFrame("ResetCtrl|"));
  bool stopped = false;
  for (int i = 0; i < 100000 && !stopped; ++i) {
    const auto push = pushes->readFrame();
    ASSERT_TRUE(push.has_value());
    stopped = *push == "TaskState|spin|0|";
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(main->ask("GetGlobalVars|0|1|1|"), "GetGlobalVars|00000000|0|") << "the reset restores the globals";
}

}  // namespace
}  // namespace kro::sim::testing
