// One TCP client connection to the controller.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kro {

// A channel does two kinds of work. Set-up (`connect`) and the liveness `probe` are
// asynchronous and bounded by a deadline: they queue work on the channel's event loop, and the
// caller then runs that loop on its own thread until it has no work left and reads
// `connected()`. Reads and writes are blocking calls without a time limit: long controller
// commands and the listener, which waits indefinitely for the controller's own messages,
// rely on that. Reads and writes throw LinkError on any failure, end of stream included.
//
// `close` may be called on one thread while another is blocked in a read on the same channel;
// the read then fails promptly. To make that safe, each connection is a socket object of its
// own, shared with whoever is using it: `close` shuts it down (which wakes a blocked reader)
// and lets go of it, and the descriptor is released only when the reader has let go too, so
// a blocked reader can never end up reading a later connection that reused the descriptor.
class TcpChannel {
 public:
  explicit TcpChannel(boost::asio::io_context& loop);
  TcpChannel(const TcpChannel&) = delete;
  TcpChannel& operator=(const TcpChannel&) = delete;

  // Why the last set-up did not connect, as far as the channel saw it. Read by the thread
  // that ran the loop, once the run is over.
  struct SetUpFailure {
    enum class Stage {
      kNone,             // connected, or not tried
      kResolve,          // the host or port could not be resolved
      kConnect,          // the TCP connection failed (refused, unreachable, ...)
      kConnectDeadline,  // the TCP connection was not made before the deadline
      kGreeting,         // connected, but the peer closed or failed before its greeting
      kGreetingDeadline, // connected, but no greeting before the deadline
    };
    Stage stage = Stage::kNone;
    boost::system::error_code error;  // the system's error, where there is one
  };

  // Starts resolving and connecting to host:port; success needs the TCP connection and the
  // controller's greeting (1 to 8 bytes, consumed unread) within `timeout`. A host or port
  // that cannot be resolved leaves the channel not connected and queues nothing. A failed
  // TCP connection or a peer that closes before greeting ends the set-up at once when
  // `failFast` is set; otherwise the set-up lasts until the deadline whatever happens.
  void connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
               bool failFast = false);
  void connect(const std::string& host, const std::string& port, int timeoutSeconds) {
    connect(host, port, std::chrono::seconds(timeoutSeconds));
  }
  // The same set-up to addresses resolved already (another channel's, with a port of this
  // one's): the host is not looked up again.
  void connect(std::vector<boost::asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds timeout,
               bool failFast = false);
  // The addresses the last set-up from a host name resolved `host` to; empty when it did not,
  // or when that set-up was for another host.
  const std::vector<boost::asio::ip::tcp::endpoint>& resolved(const std::string& host) const {
    static const std::vector<boost::asio::ip::tcp::endpoint> kNone;
    return host == resolvedHost_ ? resolved_ : kNone;
  }
  const SetUpFailure& setUpFailure() const { return failure_; }

  // Starts the liveness probe: writes the empty frame and waits up to `timeout` for an answer
  // of up to 8 bytes. Keeps `connected()` or clears it (and closes the socket on the
  // deadline).
  void probe(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Closes the connection; errors are ignored and closing a closed channel is harmless.
  void close();

  bool connected() const noexcept { return connected_.load(); }

  // The present connection, through which every read and write goes, so that a reader or
  // writer keeps to it: its reads and writes fail once the channel is closed, even when the
  // channel has been connected again since.
  //
  // A connection may be bounded by a deadline: each read and write then waits no longer than
  // the time left (on POSIX in poll, elsewhere on the channel's event loop, on the caller's
  // thread), and one that has not finished by the deadline fails with a LinkError (timed out),
  // with the connection's bytes out of step from then on. Only the thread that may run the
  // channel's event loop, the connecting one, bounds a connection; unbounded ones are plain
  // blocking calls.
  class Connection {
   public:
    Connection(const Connection&) = default;
    Connection(Connection&&) noexcept = default;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(Connection&&) = delete;
    ~Connection();
    // Exactly `n` bytes into `buffer`; 0 returns at once.
    void readInto(std::size_t n, char* buffer);
    // What has arrived, at least one byte and at most `max` (not 0), into `buffer`; waits
    // for the first byte as readInto does.
    std::size_t readSome(std::size_t max, char* buffer);
    // All of `bytes`, as one blocking write.
    void write(std::string_view bytes);
    // Every read and write from now on must be done by `deadline`.
    void bound(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

   private:
    friend class TcpChannel;
    Connection(std::shared_ptr<boost::asio::ip::tcp::socket> socket, boost::asio::io_context& loop)
        : socket_(std::move(socket)), loop_(&loop) {}
    std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
    boost::asio::io_context* loop_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
  };
  Connection pin() const { return Connection(current(), loop_); }

 private:
  using Socket = boost::asio::ip::tcp::socket;
  std::shared_ptr<Socket> current() const;
  bool isCurrent(const std::shared_ptr<Socket>& socket) const;

  boost::asio::io_context& loop_;
  std::atomic<bool> connected_{false};
  mutable std::mutex socketLock_;  // guards the pointer `socket_`, not the socket itself
  std::shared_ptr<Socket> socket_;
  boost::asio::steady_timer deadline_;
  std::array<char, 8> greeting_{};
  // Touched only by the thread that starts a set-up and runs the loop.
  SetUpFailure failure_;
  std::vector<boost::asio::ip::tcp::endpoint> resolved_;
  std::string resolvedHost_;
  bool tcpUp_ = false;
  bool failFast_ = false;
};

}  // namespace kro
