// A scripted fake controller on 127.0.0.1: the command listener, data channel 1 (pushes) and
// data channel 2 (probes), each on an ephemeral port. It greets every connection, answers the
// settings read and written at connect, answers each command as a test scripts it, and records
// every frame and every raw byte it received on the command channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kro::testing {

// How the controller's side drops a connection. kFin shuts it down, so the peer reads the end
// of the stream; kReset closes it with SO_LINGER at a zero timeout, so the peer receives a
// reset and its next read fails with ECONNRESET once the bytes already delivered are read.
enum class Drop { kFin, kReset };

// The command connection as a handler sees it.
class FakeController;

class FakeConnection {
 public:
  FakeConnection(int fd, FakeController& owner) : fd_(fd), owner_(owner) {}
  // Sends `payload` as one frame.
  void reply(std::string_view payload);
  // Sends bytes as they are (a garbage header, raw file content, a frame cut short).
  void raw(std::string_view bytes);
  // Reads exactly n raw bytes that follow a frame (a file's content after its header).
  std::string readRaw(std::size_t n);
  // Drops the connection. After a reset the descriptor is gone: the handler's further replies
  // go nowhere and the session ends when the handler returns.
  void close(Drop how = Drop::kFin);
  bool reset() const { return fd_ < 0; }

 private:
  int fd_;
  FakeController& owner_;
};

using Handler = std::function<void(const std::string& payload, FakeConnection& connection)>;

class FakeController {
 public:
  struct Options {
    bool greet = true;               // send the 8-byte greeting on every connection
    bool answerProbes = true;        // answer each probe on data channel 2
    bool listenData2 = true;         // accept data channel 2 at all
    std::string lockState = "0";     // setting 5
    std::string port13;              // setting 13; empty: the real data channel 1 port
    std::string port14;              // setting 14; empty: the real data channel 2 port
  };

  FakeController() : FakeController(Options{}) {}
  explicit FakeController(Options options);
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  std::string port() const { return std::to_string(commandPort_); }
  std::uint16_t data1Port() const { return data1Port_; }
  std::uint16_t data2Port() const { return data2Port_; }

  // Scripts the answer to every command whose name (first field) is `name`.
  void on(const std::string& name, Handler handler);
  // Scripts a fixed reply frame for the command `name`.
  void reply(const std::string& name, std::string payload);
  // Scripts the whole reply to "GetVeskInfo|<item>|...", leaving the other items as they are.
  void setting(const std::string& item, std::string reply);
  // Scripts no answer at all for `name`.
  void silent(const std::string& name);

  // Frames on data channel 1 (waits until the library has connected it).
  void push(std::string_view payload);
  void pushRaw(std::string_view bytes);
  // Drops data channel 1 from the controller's side.
  void dropData1(Drop how = Drop::kFin);

  // Every command payload received on the command channel, in order, the connect-time
  // settings included, and every raw byte received there.
  std::vector<std::string> commands() const;
  std::string commandBytes() const;
  // The payloads received after the connect-time settings (all but the first four).
  std::vector<std::string> commandsAfterConnect() const;
  // Waits until at least `n` command frames have arrived.
  bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until at least `n` raw bytes have arrived on the command channel.
  bool waitForBytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  int probes() const;
  // Command connections accepted so far, and those still open.
  int commandConnections() const;
  int openCommandConnections() const;
  // Whether the library holds data channel 1 open.
  bool data1Open() const;

 private:
  friend class FakeConnection;
  struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    std::thread thread;
  };
  void listen(Listener& listener, void (FakeController::*serve)(int));
  void serveCommand(int fd);
  void serveData1(int fd);
  void serveData2(int fd);
  void greet(int fd);
  void defaultSettings();
  void record(const std::string& payload, std::string_view bytes);
  void noteBytes(std::string_view bytes);
  void resetConnection(int fd);

  Options options_;
  Listener command_, data1_, data2_;
  std::uint16_t commandPort_ = 0, data1Port_ = 0, data2Port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::string> settingReplies_;
  std::vector<std::string> commands_;
  std::string commandBytes_;
  int data1Fd_ = -1;
  int data1ResetFd_ = -1;  // the data channel 1 connection its session is to reset
  int probes_ = 0;
  int commandConnections_ = 0;
  int openCommandConnections_ = 0;
  bool data1Open_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
  bool stopping_ = false;
};

// A payload with its frame header, as it travels.
std::string FramedPayload(std::string_view payload);

}  // namespace kro::testing
