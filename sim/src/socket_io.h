// Blocking TCP sockets for the simulator's connections (POSIX sockets or Winsock, platform_sockets.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kro::sim {

// The peer went away, or the socket was shut down under a blocked read.
class ConnectionClosed : public std::runtime_error {
 public:
  ConnectionClosed() : std::runtime_error("connection closed") {}
};

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }

  // Reads exactly `n` bytes; throws ConnectionClosed when they cannot all be read. The name
  // and shape are those the frame reader of wire/frame.h expects of its source.
  void readInto(std::size_t n, char* into);
  // Reads and drops exactly `n` bytes.
  void discard(std::uint64_t n);
  // Writes every byte; false when the connection failed.
  bool writeAll(std::string_view bytes);
  // True when the peer has closed its side (or the connection failed); never blocks. Any
  // bytes the peer sent are read and dropped.
  bool peerClosed();
  // Ends both directions, which wakes a thread blocked in a read or write on this socket.
  void shutdownBoth();

 private:
  int fd_;
};

// A listening socket on `address` (numeric IPv4 or IPv6) and `port` (0 for any free port).
// Returns the descriptor and writes the port actually bound; throws std::runtime_error.
int Listen(const std::string& address, std::uint16_t port, std::uint16_t& bound);

}  // namespace kro::sim
