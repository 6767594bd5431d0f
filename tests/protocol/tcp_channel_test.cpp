// The channel on its own, against a scripted peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>

#include "fake_controller.h"
#include "link/link_error.h"
#include "link/tcp_channel.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

// The calling thread as the system knows it, and whether such a thread of this process is
// asleep in the kernel. A thread that has said it is about to read and is then asleep is
// blocked in that read, since nothing else on its way there waits. Where the state cannot be
// seen, every thread counts as asleep and the test relies on the announcement alone.
#if defined(__linux__)
long ThisThread() { return static_cast<long>(::syscall(SYS_gettid)); }
bool AsleepInTheKernel(long thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "tid (name) S ...": the state follows the name, which may itself hold ") ".
  const std::size_t end = line.rfind(") ");
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}
#else
long ThisThread() { return 0; }
bool AsleepInTheKernel(long) { return true; }
#endif

class Channel : public ::testing::Test {
 protected:
  // Connects a fresh channel to the fake controller's command port.
  void Open() {
    channel.connect("127.0.0.1", fake.port(), 10);
    loop.run();
    ASSERT_TRUE(channel.connected());
  }

  // Exactly n bytes through a pinned connection, as a text.
  static std::string ReadExact(TcpChannel::Connection& connection, std::size_t n) {
    std::string text(n, '\0');
    connection.readInto(n, text.data());
    return text;
  }

  FakeController fake;
  boost::asio::io_context loop;
  TcpChannel channel{loop};
};

TEST_F(Channel, ConnectConsumesTheGreetingAndReadsWhatFollows) {
  // The second piece goes only once the reader, this thread, waits in its read for the rest.
  const long reader = ThisThread();
  fake.on("Hi", [reader](const std::string&, FakeConnection& c) {
    c.raw("ab");
    EXPECT_TRUE(Eventually([reader] { return AsleepInTheKernel(reader); }));
    c.raw("cde");
  });
  const auto started = std::chrono::steady_clock::now();
  Open();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the greeting ends the set-up";
  TcpChannel::Connection connection = channel.pin();
  connection.write("00000003Hi|");
  EXPECT_EQ(ReadExact(connection, 5), "abcde") << "two pieces arrive as one text";
}

TEST_F(Channel, CloseOnAnotherThreadFailsABlockedRead) {
  Open();
  TcpChannel::Connection connection = channel.pin();
  std::promise<long> reading;
  std::atomic<bool> closing{false};
  auto reader = std::async(std::launch::async, [&] {
    reading.set_value(ThisThread());
    try {
      ReadExact(connection, 8);
      return "the read returned bytes";
    } catch (const LinkError&) {
      return closing.load() ? "failed after the close" : "failed before the close";
    }
  });
  const long thread = reading.get_future().get();
  ASSERT_TRUE(Eventually([thread] { return AsleepInTheKernel(thread); })) << "the reader never blocked";
  closing = true;
  channel.close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the read must fail promptly";
  EXPECT_STREQ(reader.get(), "failed after the close") << "the read was blocked until the close woke it";
  EXPECT_FALSE(channel.connected());
  EXPECT_THROW(connection.write("x"), LinkError);
  EXPECT_THROW(channel.pin().write("x"), LinkError) << "the closed channel has no connection to write on";
}

TEST_F(Channel, PeerShutdownIsAReadFailure) {
  fake.on("Bye", [](const std::string&, FakeConnection& c) { c.close(); });
  Open();
  TcpChannel::Connection connection = channel.pin();
  connection.write("00000004Bye|");
  EXPECT_THROW(ReadExact(connection, 1), LinkError);
  EXPECT_TRUE(channel.connected()) << "a failed read leaves the channel's own view alone";
}

TEST(ChannelProbe, AnsweredProbeKeepsTheChannelAndEndsAtOnce) {
  FakeController fake;
  boost::asio::io_context loop;
  TcpChannel channel(loop);
  channel.connect("127.0.0.1", std::to_string(fake.data2Port()), 10);
  loop.run();
  ASSERT_TRUE(channel.connected());
  const auto started = std::chrono::steady_clock::now();
  loop.restart();
  channel.probe();
  loop.run();
  EXPECT_TRUE(channel.connected());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(fake.probes(), 1);
}

}  // namespace
}  // namespace kro::testing
