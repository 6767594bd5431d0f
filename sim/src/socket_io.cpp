/*
 * Turns socket calls that may be interrupted or move only part of the data into whole-buffer
 * operations, and opens listening sockets. A lost connection makes the reads throw
 * ConnectionClosed, while writeAll returns false. shutdownBoth leaves the descriptor open until
 * the destructor, so its number cannot be reused under a thread still blocked on it.
 */
#include "socket_io.h"

#include <cerrno>
#include <cstring>

#include "platform_sockets.h"

namespace kro::sim {

Socket::~Socket() {
  if (fd_ >= 0) CloseSocket(fd_);
}

void Socket::readInto(std::size_t n, char* into) {
  while (n > 0) {
    const long got = ReceiveSome(fd_, into, n);
    if (got < 0 && Interrupted()) continue;
    // Zero means the peer closed in an orderly way. Bytes received before that are already in the
    // caller's buffer.
    if (got <= 0) throw ConnectionClosed();
    into += got;
    n -= static_cast<std::size_t>(got);
  }
}

void Socket::discard(std::uint64_t n) {
  // A fixed buffer keeps memory use independent of n: 150000 bytes go as 65536, 65536 and 18928.
  char sink[64 * 1024];
  while (n > 0) {
    const std::size_t piece = n < sizeof sink ? static_cast<std::size_t>(n) : sizeof sink;
    readInto(piece, sink);
    n -= piece;
  }
}

bool Socket::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const long put = SendSome(fd_, bytes.data(), bytes.size());
    if (put < 0 && Interrupted()) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool Socket::peerClosed() {
  for (;;) {
    PollEntry p = PollFor(fd_);
    const int ready = PollSockets(&p, 1, 0);
    if (ready < 0 && Interrupted()) continue;
    // Zero means nothing is pending, so the connection still stands; a failed poll counts as
    // closed.
    if (ready <= 0) return ready < 0;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    char sink[4096];
    const long got = ReceiveSome(fd_, sink, sizeof sink, kDontWait);
    if (got < 0 && (WouldBlock() || Interrupted())) return false;
    // After real data the loop polls again, since the end of the stream shows only once the bytes
    // before it are drained.
    if (got <= 0) return true;
  }
}

void Socket::shutdownBoth() {
  if (fd_ >= 0) ShutdownSocket(fd_);
}

int Listen(const std::string& address, std::uint16_t port, std::uint16_t& bound) {
  StartSockets();
  sockaddr_storage storage{};
  SocketLength size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
  } else {
    // Host names end up here, as nothing is looked up; no socket is open yet that would need
    // closing.
    throw std::runtime_error("not a numeric address: " + address);
  }
  const int fd = OpenSocket(storage.ss_family);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
#if !defined(_WIN32)
  // (On Windows SO_REUSEADDR would let another program take the port from under the simulator.)
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 16) != 0) {
    // Copied first, because closing the socket may overwrite errno.
    const std::string reason = std::strerror(errno);
    CloseSocket(fd);
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) + ": " + reason);
  }
  // For port 0 the system picks the number during bind, so it has to be read back from the socket.
  SocketLength length = sizeof storage;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  bound = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

}  // namespace kro::sim
