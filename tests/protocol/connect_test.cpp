// Opening, testing and closing the link against the fake controller.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kro.h"
#include "api/process_link.h"
#include "link_fixture.h"
#include "test_sockets.h"
#include "thread_end.h"

namespace kro::testing {
namespace {

using Strings = std::vector<std::string>;

class Lifecycle : public LinkTest {};

TEST_F(Lifecycle, ExchangesTheFourSettingsInOrderAndStartsTheListener) {
  Connect(fake);
  EXPECT_EQ(fake.commands(),
            (Strings{"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|", "GetVeskInfo|14|0|"}));
  EXPECT_EQ(Item(setting::kConnectionState), "1");
  EXPECT_TRUE(Eventually([&] { return fake.data1Open(); }));
  // The listener is reading data channel 1.
  fake.push("CtrlStatus|RUN|");
  EXPECT_TRUE(Eventually([] { return Item(setting::kControllerStatus) == "RUN"; }));
}

TEST(ConnectOption, IsClampedToOneDigit) {
  const struct {
    int32_t option;
    const char* sent;
  } cases[] = {{0, "SetVeskInfo|12|0"}, {1, "SetVeskInfo|12|1"}, {7, "SetVeskInfo|12|1"}, {-3, "SetVeskInfo|12|0"}};
  for (const auto& c : cases) {
    FakeController fake;
    ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), c.option), KRO_OK);
    ASSERT_GE(fake.commands().size(), 2u);
    EXPECT_EQ(fake.commands()[1], c.sent) << c.option;
    EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
  }
}

TEST_F(Lifecycle, SecondConnectWhileAliveProbesOnceAndChangesNothing) {
  Connect(fake);
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_E_ALREADY_CONNECTED);
  EXPECT_EQ(fake.probes(), 1);
  EXPECT_EQ(fake.commandConnections(), 1);
  EXPECT_EQ(fake.commands().size(), 4u);
  EXPECT_EQ(Item(setting::kConnectionState), "1");
}

// Answers the connect-time settings with the given replies for items 13 and 14.
void ReportPorts(FakeController& fake, const std::string& port13, const std::string& port14) {
  fake.setting("13", port13);
  fake.setting("14", port14);
}

TEST(ConnectPorts, GroupedDataPortIsReadWithoutItsCommas) {
  FakeController fake;
  std::string grouped = std::to_string(fake.data2Port());
  grouped.insert(grouped.size() - 3, ",");
  ReportPorts(fake, "GetVeskInfo|00000000|" + std::to_string(fake.data1Port()) + "|",
              "GetVeskInfo|00000000|" + grouped + "|");
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  EXPECT_EQ(fake.probes(), 1) << "the probe went to the port given as " << grouped;
  KRO_SockDisconnect();
}

// A greeting server on a fixed port, for the library's fallback ports.
class FixedPortServer {
 public:
  explicit FixedPortServer(uint16_t port) {
    fd_ = OpenSocket(AF_INET, SOCK_STREAM, 0);
#if !defined(_WIN32)
    SetOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
    if (bound_) thread_ = std::thread([this] {
        const int c = AcceptSocket(fd_);
        if (c < 0) return;
        accepted_ = true;
        SendSome(c, "HELLO123", 8);
        char sink[64];
        while (ReceiveSome(c, sink, sizeof sink) > 0) {
        }
        CloseSocket(c);
      });
  }
  ~FixedPortServer() {
    ShutdownSocket(fd_, kShutBoth);
#if defined(_WIN32)
    // Only closing wakes a blocked accept on Windows.
    CloseSocket(fd_);
    if (thread_.joinable()) thread_.join();
#else
    if (thread_.joinable()) thread_.join();
    CloseSocket(fd_);
#endif
  }
  bool bound() const { return bound_; }
  bool accepted() const { return accepted_; }

 private:
  int fd_;
  bool bound_ = false;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

TEST(ConnectPorts, FailedSetting13FallsBackToPort8000) {
  FixedPortServer server(8000);
  if (!server.bound()) GTEST_SKIP() << "port 8000 is in use on this machine";
  FakeController fake;
  ReportPorts(fake, "GetVeskInfo|90000003|9999|", "GetVeskInfo|00000000|" + std::to_string(fake.data2Port()) + "|");
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_TRUE(server.accepted());
  KRO_SockDisconnect();
}

// A command channel that fails during the settings leaves a data port at its fallback;
// whatever answers there must not make the connect look like a link.
TEST(ConnectPorts, ACommandChannelLostDuringTheSettingsFailsTheConnect) {
  FixedPortServer fallback(5000);
  if (!fallback.bound()) GTEST_SKIP() << "port 5000 is in use on this machine";
  FakeController fake;
  // Setting 13 is answered with the real data channel 1 port; the channel drops on 14.
  fake.on("GetVeskInfo", [&fake](const std::string& payload, FakeConnection& c) {
    if (payload.rfind("GetVeskInfo|14|", 0) == 0) return c.close();
    if (payload.rfind("GetVeskInfo|13|", 0) == 0)
      return c.reply("GetVeskInfo|00000000|" + std::to_string(fake.data1Port()) + "|");
    c.reply("GetVeskInfo|00000000|0|");
  });
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_E_LINK_DOWN);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_FALSE(fallback.accepted());
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; }));
  KRO_SockDisconnect();  // before the fallback server goes, whatever the connect did
}

TEST(ConnectPorts, PortTextLongerThanTenCharactersFailsLikeAnUnusablePort) {
  // Read whole instead of overrunning a fixed buffer; "12345678901" is no port, so the data
  // channel cannot be opened and the connect fails at once (resolution fails, no deadline).
  FakeController::Options options;
  options.port13 = "12345678901";
  FakeController fake(options);
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_E_LINK_DOWN);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; })) << "command channel closed again";
}

TEST(ConnectHost, UnresolvableHostFailsAsLinkDown) {
  EXPECT_EQ(KRO_SockConnect("no-such-host.invalid", "1", 0), KRO_E_LINK_DOWN);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_EQ(KRO_SockConnect(nullptr, "1", 0), KRO_E_INVALID_ARGUMENT);
}

TEST(LockState, SettingFiveSetsTheLockFlag) {
  const struct {
    const char* lockState;
    bool failing;
    int32_t flag;
  } cases[] = {{"1", false, 1}, {"0", false, 0}, {" 1x", false, 1}, {"1", true, 0}};
  for (const auto& c : cases) {
    FakeController::Options options;
    options.lockState = c.lockState;
    FakeController fake(options);
    if (c.failing) fake.setting("5", "GetVeskInfo|90000001|1|");
    ProcessLink().setLockFlag(7);
    const uint32_t r = KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0);
    if (!c.failing) {
      EXPECT_EQ(r, KRO_OK);
    }
    EXPECT_EQ(ProcessLink().lockFlag(), c.flag) << c.lockState << (c.failing ? " (failed)" : "");
    KRO_SockDisconnect();
  }
}

TEST_F(Lifecycle, LastErrorCodeReadsZeroAfterEveryConnect) {
  Connect(fake);
  fake.push("LastError|1234|Overrun|");
  ASSERT_TRUE(Eventually([] { return Item(setting::kLastErrorCode) == "1234"; }));
  EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
  Connect(fake);
  EXPECT_EQ(Item(setting::kLastErrorCode), "0");
}

TEST(IsSockConnect, StateZeroAnswersWithoutTraffic) {
  FakeController fake;
  EXPECT_EQ(KRO_IsSockConnect(), KRO_E_LINK_DOWN);
  EXPECT_EQ(fake.probes(), 0);
}

TEST_F(Lifecycle, LivenessCheckCountsStateTwoAsConnected) {
  Connect(fake);
  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "2", 1), KRO_OK);
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  EXPECT_EQ(fake.probes(), 1);
}

TEST_F(Lifecycle, DisconnectClosesEverythingAndEndsTheListener) {
  Connect(fake);
  ASSERT_TRUE(Eventually([&] { return fake.data1Open(); }));
  EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_TRUE(Eventually([&] { return !fake.data1Open() && fake.openCommandConnections() == 0; }));
  char value[8];
  uint32_t length = 99;
  EXPECT_EQ(KRO_GetCtrInfo(setting::kConnectionState, 0, value, &length), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(length, 0u);
}

TEST_F(Lifecycle, ReconnectAfterStateZeroIsNotDisturbedByTheEarlierListener) {
  Connect(fake);
  // The first listener's thread, taken hold of in the diagnostic handler it calls for a message.
  ThreadEnd first;
  const DiagnosticsTakeThread taking(first);
  ASSERT_TRUE(taking.set());
  fake.push("CtrlStatus|FIRST|");
  ASSERT_TRUE(Eventually([] { return Item(setting::kControllerStatus) == "FIRST"; }));
  ASSERT_TRUE(first.taken());
  // State 0 without closing anything: the first listener is still blocked on data channel 1.
  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, "0", 1), KRO_OK);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(fake.commandConnections(), 2);
  // Whatever became of the first listener, the new link stays up and its listener serves it;
  // once the first listener's thread has ended it can disturb nothing any more.
  fake.push("CtrlStatus|SECOND|");
  EXPECT_TRUE(Eventually([] { return Item(setting::kControllerStatus) == "SECOND"; }));
  EXPECT_TRUE(Eventually([&] { return first.ended(); })) << "the first listener is still running";
  EXPECT_EQ(ProcessLink().state(), 1);
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
}

TEST_F(Lifecycle, DeadProbeLetsAConnectStartOver) {
  Connect(fake);
  FakeController second;
  fake.dropData1();  // the listener ends the first link and sets state 0
  ASSERT_TRUE(Eventually([] { return ProcessLink().state() == 0; }));
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", second.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(second.commands().size(), 4u);
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  KRO_SockDisconnect();
}

}  // namespace
}  // namespace kro::testing
