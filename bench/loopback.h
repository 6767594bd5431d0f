// Loopback plumbing shared by the benchmarks: blocking socket helpers and a minimal controller
// that greets, answers probes and hands every command frame to the benchmark's own answer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kro::bench {

// A stream held in memory, read like a channel.
struct MemorySource {
  const std::string& bytes;
  std::size_t at = 0;
  void readInto(std::size_t n, char* into) {
    if (n > bytes.size() - at) throw std::runtime_error("end of stream");
    bytes.copy(into, n, at);
    at += n;
  }
};

// Durations in microseconds, gathered one per exchange, and their percentiles.
class Samples {
 public:
  void add(std::chrono::steady_clock::duration d) {
    us_.push_back(std::chrono::duration<double, std::micro>(d).count());
  }
  // The p-th percentile (0 to 100) of what was added; sorts the samples.
  double percentile(double p) {
    if (us_.empty()) return 0;
    std::sort(us_.begin(), us_.end());
    const std::size_t at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(us_.size() - 1) + 0.5);
    return us_[at];
  }
  double median() { return percentile(50); }

 private:
  std::vector<double> us_;
};

bool ReadAll(int fd, char* into, std::size_t n);
bool WriteAll(int fd, const char* bytes, std::size_t n);
inline bool WriteAll(int fd, const std::string& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }

// A listening socket on 127.0.0.1 at an ephemeral port.
int Listen(std::uint16_t& port);
// A connected socket with TCP_NODELAY, or -1.
int ConnectTo(std::uint16_t port);

// Reads and forgets n bytes through a small buffer (one per thread); `seen`, when given, is
// shown every piece as it arrives.
bool Drain(int fd, std::uint64_t n, const std::function<void(const char*, std::size_t)>& seen = {});
// Sends the first `size` bytes of the file at `path` from the page cache, without a user-space
// copy.
bool SendWholeFile(int fd, const std::string& path, std::uint64_t size);

class MiniController {
 public:
  // Answers one command frame on connection `fd`; false ends that connection.
  using Answer = std::function<bool(int fd, const std::string& payload)>;

  // Answers a command frame longer than the head size given to the constructor, handed over
  // when only that head has been read: the other `rest` bytes of the frame are still to be
  // read from `fd` (Drain), so that no frame is ever held whole. false ends that connection.
  using LongAnswer = std::function<bool(int fd, const std::string& head, std::uint64_t rest)>;

  explicit MiniController(Answer answer);
  MiniController(Answer answer, LongAnswer longAnswer, std::size_t headSize);
  ~MiniController();
  MiniController(const MiniController&) = delete;
  MiniController& operator=(const MiniController&) = delete;

  std::string port() const { return std::to_string(ports_[0]); }
  std::uint16_t commandPort() const { return ports_[0]; }
  // The ports of all three channels, for a raw client that connects as the library does.
  std::uint16_t channelPort(int which) const { return ports_[which]; }

  // The connection accepted last on channel `which` (0 command, 1 and 2 the data channels),
  // or -1: the library's own data channel 1 once it has connected, for pushing messages to it.
  int latestConnection(int which);

  // The reply frame to "GetVeskInfo|<item>|...": the data ports for items 13 and 14, `value`
  // for every other item.
  std::string settingReply(const std::string& payload, const std::string& value = "0") const;

 private:
  void accept(int which);
  void serve(int fd, int which);

  Answer answer_;
  LongAnswer longAnswer_;
  std::size_t headSize_ = 0;
  int listeners_[3] = {-1, -1, -1};
  std::uint16_t ports_[3] = {};
  std::vector<std::thread> acceptors_;
  std::mutex mutex_;
  std::vector<int> connections_;
  int latest_[3] = {-1, -1, -1};
  std::vector<std::thread> sessions_;
};

}  // namespace kro::bench
