// Sending commands, the reply table and the send lock, against the fake controller.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "kro.h"
#include "link/command_channel.h"
#include "link/link_state.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

class CommandChannel : public LinkTest {
 protected:
  void SetUp() override { Connect(fake); }

  // Sends `command` and waits for `name`, as every exchange does.
  std::optional<ReplyRecord> Ask(const std::string& command, const std::string& name) {
    EXPECT_EQ(SendCommand(command), KRO_OK);
    return WaitReply(name);
  }

  std::deque<ReplyRecord>& table() { return Link().replyTable; }
};

TEST_F(CommandChannel, SendWritesOneFrameAndKeepsTheLock) {
  const std::size_t before = fake.commandBytes().size();
  fake.silent("Compile");
  ASSERT_EQ(SendCommand("Compile|main|"), KRO_OK);
  EXPECT_TRUE(Link().sendLock.held());
  ASSERT_TRUE(fake.waitForBytes(before + 21));
  EXPECT_EQ(fake.commandBytes().substr(before), "0000000DCompile|main|");
  EndExchange();
}

TEST_F(CommandChannel, EmptyCommandIsTheEmptyFrame) {
  const std::size_t before = fake.commandBytes().size();
  ASSERT_EQ(SendCommand(""), KRO_OK);
  ASSERT_TRUE(fake.waitForBytes(before + 8));
  EXPECT_EQ(fake.commandBytes().substr(before), "00000000");
  EndExchange();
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
    EXPECT_TRUE(table().empty());
    EXPECT_FALSE(Link().sendLock.held());
  }
}

TEST_F(CommandChannel, LateReplyStaysFiledForItsOwnWait) {
  fake.reply("Compile", "Run|00000000");
  EXPECT_FALSE(Ask("Compile|main|", "Compile"));
  ASSERT_EQ(table().size(), 1u);
  EXPECT_EQ(table()[0].name, "Run");
  EXPECT_FALSE(Link().sendLock.held());

  // A later wait for Run takes the filed record, whatever that wait itself reads.
  fake.reply("Run", "Stop|00000001");
  const auto run = Ask("Run|main|", "Run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->body, "00000000");
  ASSERT_EQ(table().size(), 1u);
  EXPECT_EQ(table()[0].name, "Stop");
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
    EXPECT_TRUE(table().empty()) << raw;
    EXPECT_FALSE(Link().sendLock.held());
    EXPECT_EQ(Link().connectionState, 1);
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
  fake.on("Compile", [](const std::string&, FakeConnection& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.reply("Compile|00000000");
  });
  ASSERT_EQ(SendCommand("Compile|main|"), KRO_OK);
  Link().connectionState = 0;
  EXPECT_FALSE(WaitReply("Compile"));
  EXPECT_FALSE(Link().sendLock.held());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(table().empty()) << "nothing was read";
}

TEST_F(CommandChannel, ReadFailureSetsStateZeroAndFreesTheLock) {
  fake.on("Compile", [](const std::string&, FakeConnection& c) {
    c.raw("0000");  // half a header, then the connection drops
    c.close();
  });
  EXPECT_FALSE(Ask("Compile|main|", "Compile"));
  EXPECT_EQ(Link().connectionState, 0);
  EXPECT_FALSE(Link().sendLock.held());
}

TEST_F(CommandChannel, WriteOnAClosedChannelSetsStateZeroAndFreesTheLock) {
  Link().commandChannel.close();
  EXPECT_EQ(SendCommand("Compile|main|"), KRO_E_COMMUNICATION);
  EXPECT_EQ(Link().connectionState, 0);
  EXPECT_FALSE(Link().sendLock.held());
}

TEST_F(CommandChannel, BusyLockFailsASecondThreadWithoutWriting) {
  fake.on("Slow", [](const std::string&, FakeConnection& c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    c.reply("Slow|00000000");
  });
  auto first = std::async(std::launch::async, [&] { return Ask("Slow|", "Slow").has_value(); });
  ASSERT_TRUE(fake.waitForCommands(5));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(SendCommand("Quick|"), KRO_E_SEND_LOCK_BUSY);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(fake.commands().size(), 5u) << "the refused command was never written";
  EXPECT_FALSE(Link().sendLock.held());
}

TEST_F(CommandChannel, ConnectForcesAStuckLockFree) {
  ASSERT_EQ(BeginExchange(), KRO_OK);
  KRO_SetCtrInfo(3, "0", 1);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_FALSE(Link().sendLock.held());
}

TEST_F(CommandChannel, AnExchangeThatOutlivesItsLinkCannotDisturbTheNext) {
  // An exchange of the first link, on a host thread of its own, still waiting to read.
  fake.silent("Slow");
  std::promise<void> sent, waitNow;
  std::promise<bool> answered;
  std::thread old([&] {
    EXPECT_EQ(SendCommand("Slow|"), KRO_OK);
    sent.set_value();
    waitNow.get_future().wait();
    answered.set_value(WaitReply("Slow").has_value());
  });
  sent.get_future().wait();

  // Meanwhile the host drops to state 0 and connects again, which forces the lock free, and
  // an exchange of the new link takes it.
  ASSERT_EQ(KRO_SetCtrInfo(3, "0", 1), KRO_OK);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  ASSERT_EQ(BeginExchange(), KRO_OK);

  // The old exchange's wait reads its own, closed connection, not the new link's stream.
  waitNow.set_value();
  EXPECT_FALSE(answered.get_future().get());
  old.join();
  EXPECT_EQ(Link().connectionState, 1) << "its failure does not mark the new link down";
  EXPECT_TRUE(Link().sendLock.held()) << "nor does it free the lock the new exchange holds";
  EndExchange();
  EXPECT_FALSE(Link().sendLock.held());
  fake.reply("Compile", "Compile|00000000");
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
}

}  // namespace
}  // namespace kro::testing
