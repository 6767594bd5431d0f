// Exchanges on the command channel, the reply table and the send lock, against the fake
// controller.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_test.h"
#include "gate.h"
#include "kro.h"
#include "link_fixture.h"
#include "protocol/exchange.h"

namespace kro::testing {
namespace {

class CommandChannel : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  // Sends `command` and waits for `name` in one exchange, as every command does.
  std::optional<ReplyRecord> Ask(const std::string& command, const std::string& name) {
    Exchange exchange = Exchange::Begin(ProcessLink());
    EXPECT_TRUE(exchange);
    ReplyRecord reply;
    if (exchange.request(command, name, reply) != KRO_OK) return std::nullopt;
    return reply;
  }

  ReplyTable& table() { return ProcessLink().replies(); }
  bool LockHeld() { return ProcessLink().sendLock().held(); }
};

TEST_F(CommandChannel, SendWritesOneFrameAndTheExchangeHoldsTheLockUntilItEnds) {
  const std::size_t before = fake.commandBytes().size();
  fake.silent("Compile");
  {
    Exchange exchange = Exchange::Begin(ProcessLink());
    ASSERT_EQ(exchange.send("Compile|main|"), KRO_OK);
    EXPECT_TRUE(LockHeld());
    ASSERT_TRUE(fake.waitForBytes(before + 21));
    EXPECT_EQ(fake.commandBytes().substr(before), "0000000DCompile|main|");

    Exchange moved = std::move(exchange);
    exchange.end();  // the moved-from exchange holds nothing to free
    EXPECT_TRUE(LockHeld());
  }
  EXPECT_FALSE(LockHeld()) << "leaving the scope ended the exchange";
}

TEST_F(CommandChannel, EmptyCommandIsTheEmptyFrame) {
  const std::size_t before = fake.commandBytes().size();
  Exchange exchange = Exchange::Begin(ProcessLink());
  ASSERT_EQ(exchange.send(""), KRO_OK);
  ASSERT_TRUE(fake.waitForBytes(before + 8));
  EXPECT_EQ(fake.commandBytes().substr(before), "00000000");
}

TEST_F(CommandChannel, ReplyFormsGiveNameAndBody) {
  const struct {
    std::string reply;
    std::string body;
  } cases[] = {
      {"Compile|00000000", "00000000"},
      {"Compile", ""},
      {"Compile|00000000|0000002A|", "00000000|0000002A|"},
      {std::string("Compile|a\0b", 11), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    fake.reply("Compile", c.reply);
    const auto record = Ask("Compile|main|", "Compile");
    ASSERT_TRUE(record) << c.reply;
    EXPECT_EQ(record->name, "Compile");
    EXPECT_EQ(record->body, c.body);
    EXPECT_EQ(table().size(), 0u);
    EXPECT_FALSE(LockHeld());
  }
}

TEST_F(CommandChannel, LateReplyStaysFiledForItsOwnWait) {
  fake.reply("Compile", "Run|00000000");
  EXPECT_FALSE(Ask("Compile|main|", "Compile"));
  EXPECT_EQ(table().size(), 1u);
  EXPECT_FALSE(LockHeld());

  // A later wait for Run takes the filed record, whatever that wait itself reads.
  fake.reply("Run", "Stop|00000001");
  const auto run = Ask("Run|main|", "Run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->body, "00000000");
  EXPECT_EQ(table().size(), 1u);
  EXPECT_EQ(table().take("Stop")->body, "00000001");
}

TEST_F(CommandChannel, OldestRecordOfANameComesFirst) {
  fake.reply("A", "Run|1");
  EXPECT_FALSE(Ask("A|", "A"));
  fake.reply("A", "Run|2");
  EXPECT_FALSE(Ask("A|", "A"));
  fake.reply("A", "A|3");
  EXPECT_EQ(Ask("A|", "Run")->body, "1");
  EXPECT_EQ(table().size(), 2u);
}

TEST_F(CommandChannel, NamesMatchExactly) {
  fake.reply("Compile", "compile|00000000");
  EXPECT_FALSE(Ask("Compile|main|", "Compile"));
  fake.reply("Compile", "Compile |00000000");
  EXPECT_FALSE(Ask("Compile|main|", "Compile"));
  EXPECT_EQ(table().size(), 2u);
}

TEST_F(CommandChannel, EmptyOrNamelessMessagesFailAndFileNothing) {
  for (const std::string& raw : {FramedPayload("|00000000"), std::string("00000000"), std::string("0000000z")}) {
    fake.on("Compile", [raw](const std::string&, FakeConnection& c) { c.raw(raw); });
    EXPECT_FALSE(Ask("Compile|main|", "Compile")) << raw;
    EXPECT_EQ(table().size(), 0u) << raw;
    EXPECT_FALSE(LockHeld());
    EXPECT_EQ(ProcessLink().state(), 1);
  }
}

TEST_F(CommandChannel, LongPayloadIsReadWhole) {
  std::string payload = "Big|";
  while (payload.size() < 5000) payload.push_back(static_cast<char>('a' + payload.size() % 26));
  fake.reply("Big", payload);
  const auto record = Ask("Big|", "Big");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->body, payload.substr(4));
}

TEST_F(CommandChannel, StateZeroFailsTheWaitWithoutReading) {
  // The reply is on its way before the wait begins: a wait that read would find it.
  std::promise<void> replied;
  fake.on("Compile", [&replied](const std::string&, FakeConnection& c) {
    c.reply("Compile|00000000");
    replied.set_value();
  });
  {
    Exchange exchange = Exchange::Begin(ProcessLink());
    ASSERT_EQ(exchange.send("Compile|main|"), KRO_OK);
    replied.get_future().wait();
    ProcessLink().setState(0);
    ReplyRecord reply;
    EXPECT_EQ(exchange.waitReply("Compile", reply), KRO_E_COMMUNICATION);
  }
  EXPECT_FALSE(LockHeld());
  EXPECT_EQ(table().size(), 0u);
  // The reply is still unread on the channel: the next read in state 1 finds it ahead of the
  // answer to a later command (which alone would be there had the failed wait read it).
  fake.reply("Marker", "Marker|1");
  ProcessLink().setState(1);
  Exchange next = Exchange::Begin(ProcessLink());
  ReplyRecord reply;
  ASSERT_EQ(next.request("Marker|", "Compile", reply), KRO_OK) << "the wait in state 0 read the reply";
  EXPECT_EQ(reply.body, "00000000");
}

TEST_F(CommandChannel, ReadFailureSetsStateZeroAndFreesTheLock) {
  fake.on("Compile", [](const std::string&, FakeConnection& c) {
    c.raw("0000");  // half a header, then the connection drops
    c.close();
  });
  Exchange exchange = Exchange::Begin(ProcessLink());
  ReplyRecord reply;
  EXPECT_EQ(exchange.request("Compile|main|", "Compile", reply), KRO_E_COMMUNICATION);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_FALSE(LockHeld()) << "a failed exchange frees the lock at once";
  EXPECT_EQ(exchange.send("Again|"), KRO_E_COMMUNICATION) << "and stays failed";
}

TEST_F(CommandChannel, WriteOnAClosedChannelSetsStateZeroAndFreesTheLock) {
  ProcessLink().commandChannel().close();
  Exchange exchange = Exchange::Begin(ProcessLink());
  EXPECT_EQ(exchange.send("Compile|main|"), KRO_E_COMMUNICATION);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_FALSE(LockHeld());
}

TEST_F(CommandChannel, BusyLockFailsASecondThreadWithoutWriting) {
  // The first exchange waits for its reply, and so holds the lock, until the test opens the gate.
  Gate answer;
  fake.on("Slow", [answer](const std::string&, FakeConnection& c) {
    answer.wait();
    c.reply("Slow|00000000");
  });
  auto first = std::async(std::launch::async, [&] { return Ask("Slow|", "Slow").has_value(); });
  ASSERT_TRUE(fake.waitForCommands(5));
  const auto started = std::chrono::steady_clock::now();
  const Result refusal = Exchange::Begin(ProcessLink()).refusal();
  const auto waited = std::chrono::steady_clock::now() - started;
  answer.open();
  EXPECT_EQ(refusal, KRO_E_SEND_LOCK_BUSY);
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(SentSoFar(fake), std::vector<std::string>{"Slow|"}) << "the refused command was never written";
  EXPECT_FALSE(LockHeld());
}

TEST_F(CommandChannel, ConnectTakesAStuckLockAndFreesItWhenDone) {
  Exchange stuck = Exchange::Begin(ProcessLink());
  ASSERT_TRUE(stuck);
  KRO_SetCtrInfo(setting::kConnectionState, "0", 1);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_FALSE(LockHeld());
  stuck.end();  // a stale ticket frees nothing
  fake.reply("Compile", "Compile|00000000");
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
}

TEST_F(CommandChannel, AnExchangeThatOutlivesItsLinkCannotDisturbTheNext) {
  // An exchange of the first link, on a host thread of its own, still waiting to read.
  fake.silent("Slow");
  std::promise<void> sent, waitNow;
  std::promise<Result> answered;
  std::thread old([&] {
    Exchange exchange = Exchange::Begin(ProcessLink());
    EXPECT_EQ(exchange.send("Slow|"), KRO_OK);
    sent.set_value();
    waitNow.get_future().wait();
    ReplyRecord reply;
    answered.set_value(exchange.waitReply("Slow", reply));
  });
  sent.get_future().wait();

  // Meanwhile the host drops to state 0 and connects again, which takes the lock from the old
  // exchange, and an exchange of the new link takes it next.
  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "0", 1), KRO_OK);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  Exchange current = Exchange::Begin(ProcessLink());
  ASSERT_TRUE(current);

  // The old exchange's wait reads its own, closed connection, not the new link's stream.
  waitNow.set_value();
  EXPECT_EQ(answered.get_future().get(), KRO_E_COMMUNICATION);
  old.join();
  EXPECT_EQ(ProcessLink().state(), 1) << "its failure does not mark the new link down";
  EXPECT_TRUE(LockHeld()) << "nor does it free the lock the new exchange holds";
  current.end();
  EXPECT_FALSE(LockHeld());
  fake.reply("Compile", "Compile|00000000");
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
}

// A reply that arrived too late on the old link must not answer the new link's settings:
// here a stray GetVeskInfo record would have become the lock state read at connect.
TEST_F(CommandChannel, AReconnectStartsWithAnEmptyReplyTable) {
  fake.reply("Compile", "GetVeskInfo|00000000|1|");
  EXPECT_EQ(KRO_RtCompile("main"), KRO_E_COMMUNICATION);
  ASSERT_EQ(table().size(), 1u);

  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "0", 1), KRO_OK);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(table().size(), 0u);
  EXPECT_EQ(ProcessLink().lockFlag(), 0) << "setting 5 came from the controller's own answer";
  EXPECT_EQ(Item(setting::kData1Port), std::to_string(fake.data1Port()));
}

TEST_F(CommandChannel, TheReplyTableKeepsOnlyTheNewestRecords) {
  // A controller that keeps answering with replies nobody waits for.
  fake.reply("Noise", "Unasked|x");
  for (std::size_t i = 0; i < ReplyTable::kCapacity + 10; ++i) ASSERT_FALSE(Ask("Noise|", "Noise"));
  EXPECT_EQ(table().size(), ReplyTable::kCapacity);
}

// Commands from other threads while a connect is under way: none of them may reach the new
// command channel before its greeting and settings, so the connect reads its own answers,
// and every later connect works too.
TEST_F(CommandChannel, CommandsDuringAConnectNeverReachTheChannelBeforeItsSettings) {
  // The connect's setting 12 is answered only once every host thread is in a call, or has
  // begun one since it arrived, so that each of them tries while the connect is in its settings.
  constexpr int kHosts = 4;
  std::array<std::atomic<int>, kHosts> calls{};
  std::array<std::atomic<bool>, kHosts> inCall{};
  fake.on("SetVeskInfo", [&calls, &inCall](const std::string& payload, FakeConnection& c) {
    if (payload.rfind("SetVeskInfo|12|", 0) == 0) {
      std::array<int, kHosts> before{};
      for (int t = 0; t < kHosts; ++t) before[t] = calls[t].load();
      EXPECT_TRUE(Eventually([&] {
        for (int t = 0; t < kHosts; ++t)
          if (!inCall[t].load() && calls[t].load() <= before[t]) return false;
        return true;
      })) << "a host thread made no call during the connect";
    }
    c.reply("SetVeskInfo|00000000");
  });
  fake.reply("Command", "Command|00000000|ok|");
  fake.reply("GetAxesPosInfo", "GetAxesPosInfo|00000000|");

  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "0", 1), KRO_OK);
    std::atomic<bool> stop{false};
    std::set<uint32_t> seen;
    std::mutex seenLock;
    std::vector<std::thread> hosts;
    for (int t = 0; t < kHosts; ++t) {
      hosts.emplace_back([&, t] {
        while (!stop) {
          ++calls[t];
          inCall[t] = true;
          char reply[64];
          uint32_t length = 0;
          const uint32_t r = t % 2 == 0 ? KRO_Command("ping", reply, &length) : KRO_GetAxesPosInfo(nullptr, nullptr, nullptr, 0);
          inCall[t] = false;
          std::lock_guard<std::mutex> hold(seenLock);
          seen.insert(r);
        }
      });
    }
    const uint32_t connected = KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0);
    stop = true;
    for (auto& h : hosts) h.join();
    ASSERT_EQ(connected, KRO_OK) << "round " << round;
    EXPECT_EQ(ProcessLink().lockFlag(), 0);
    EXPECT_EQ(Item(setting::kData1Port), std::to_string(fake.data1Port()));
    for (const uint32_t r : seen) {
      EXPECT_TRUE(r == KRO_OK || r == KRO_E_SEND_LOCK_BUSY || r == KRO_E_COMMUNICATION) << std::hex << r;
    }
    char reply[64];
    uint32_t length = 0;
    EXPECT_EQ(KRO_Command("ping", reply, &length), KRO_OK);
    EXPECT_EQ(table().size(), 0u) << "no reply was left behind";
  }
}

}  // namespace
}  // namespace kro::testing
