// The 10-second deadline of connection set-up and of the liveness probe. Each of these waits
// it out, so they are few and run in parallel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "kro.h"
#include "api/process_link.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback port on which nothing listens.
std::string ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return std::to_string(ntohs(address.sin_port));
}

void ExpectAboutTenSeconds(Clock::time_point started) {
  const auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST(Deadline, RefusedCommandPortCostsTheFullDeadline) {
  const auto started = Clock::now();
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", ClosedPort().c_str(), 0), KRO_E_LINK_DOWN);
  ExpectAboutTenSeconds(started);
  EXPECT_EQ(ProcessLink().state(), 0);
}

TEST(Deadline, ControllerThatNeverGreetsIsNotConnected) {
  FakeController::Options options;
  options.greet = false;
  FakeController fake(options);
  const auto started = Clock::now();
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_E_LINK_DOWN);
  ExpectAboutTenSeconds(started);
  EXPECT_TRUE(fake.commands().empty());
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; })) << "socket closed at the deadline";
}

TEST(Deadline, ControllerSilentAfterItsGreetingFailsTheConnect) {
  // Declared before the fake, so that the fake goes first: closing its connections frees a
  // connect that would otherwise wait for the settings for ever.
  std::future<uint32_t> connecting;
  FakeController fake;
  fake.silent("GetVeskInfo");
  const auto started = Clock::now();
  connecting = std::async(std::launch::async, [&] { return KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0); });
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the connect is still waiting for the first setting";
  EXPECT_EQ(connecting.get(), KRO_E_LINK_DOWN);
  ExpectAboutTenSeconds(started);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_EQ(fake.commands(), std::vector<std::string>{"GetVeskInfo|5|0|"});
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; })) << "the command channel closed";
  EXPECT_FALSE(fake.data1Open()) << "no data channel was opened";
}

TEST(Deadline, MissingDataChannelClosesTheCommandChannelAgain) {
  FakeController::Options options;
  options.listenData2 = false;
  FakeController fake(options);
  const auto started = Clock::now();
  EXPECT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_E_LINK_DOWN);
  ExpectAboutTenSeconds(started);
  EXPECT_EQ(ProcessLink().state(), 0);
  EXPECT_EQ(fake.commands().size(), 4u) << "the settings were exchanged before the data channels";
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0 && !fake.data1Open(); }));
}

TEST(Deadline, UnansweredProbeClosesEveryChannel) {
  FakeController::Options options;
  options.answerProbes = false;
  FakeController fake(options);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  const auto started = Clock::now();
  EXPECT_EQ(KRO_IsSockConnect(), KRO_E_LINK_DOWN);
  ExpectAboutTenSeconds(started);
  // The listener's read then fails, and it is the listener that sets the state to 0.
  EXPECT_TRUE(Eventually([] { return ProcessLink().state() == 0; }));
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0 && !fake.data1Open(); }));
}

}  // namespace
}  // namespace kro::testing
