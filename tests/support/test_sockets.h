// The few socket calls of the test fixtures, on POSIX sockets and on Winsock. A socket is an
// int on both: Winsock's handles fit in 32 bits, and INVALID_SOCKET becomes -1.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kro::testing {

#if defined(_WIN32)

constexpr int kShutRead = SD_RECEIVE;
constexpr int kShutBoth = SD_BOTH;
using SocketLength = int;

// Winsock is started once per process, before the first socket of a fixture.
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

inline int OpenSocket(int family, int type, int protocol) {
  StartSockets();
  const SOCKET s = ::socket(family, type, protocol);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline int AcceptSocket(int fd) {
  const SOCKET s = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
inline long ReceiveSome(int fd, char* into, std::size_t n) {
  return ::recv(static_cast<SOCKET>(fd), into, static_cast<int>(n), 0);
}
inline long SendSome(int fd, const char* bytes, std::size_t n) {
  return ::send(static_cast<SOCKET>(fd), bytes, static_cast<int>(n), 0);
}
inline void CloseSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
// As on POSIX, a receive blocked on the socket in another thread ends too: Winsock leaves it
// blocked at a shutdown, so its I/O is cancelled as well.
inline void ShutdownSocket(int fd, int how) {
  ::shutdown(static_cast<SOCKET>(fd), how);
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), nullptr);
}
template <typename T>
inline void SetOption(int fd, int level, int name, const T& value) {
  ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }

#else

constexpr int kShutRead = SHUT_RD;
constexpr int kShutBoth = SHUT_RDWR;
using SocketLength = socklen_t;

inline void StartSockets() {}
inline int OpenSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
inline int AcceptSocket(int fd) { return ::accept(fd, nullptr, nullptr); }
inline long ReceiveSome(int fd, char* into, std::size_t n) { return ::recv(fd, into, n, 0); }
// A peer that has gone must fail the write, not kill the test program with SIGPIPE.
inline long SendSome(int fd, const char* bytes, std::size_t n) { return ::send(fd, bytes, n, MSG_NOSIGNAL); }
inline void CloseSocket(int fd) { ::close(fd); }
inline void ShutdownSocket(int fd, int how) { ::shutdown(fd, how); }
template <typename T>
inline void SetOption(int fd, int level, int name, const T& value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}
inline bool Interrupted() { return errno == EINTR; }

#endif

}  // namespace kro::testing
