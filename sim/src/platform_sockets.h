// The few socket calls of the simulator, on POSIX sockets and on Winsock. A socket is an int
// on both: Winsock's handles fit in 32 bits, and INVALID_SOCKET becomes -1.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kro::sim {

#if defined(_WIN32)

using PollEntry = WSAPOLLFD;
using SocketLength = int;
// No such flag: a receive after a poll that found bytes does not block anyway.
constexpr int kDontWait = 0;

// Winsock is started once, before the first socket.
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline int ToInt(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
inline int OpenSocket(int family) {
  StartSockets();
  return ToInt(::socket(family, SOCK_STREAM, 0));
}
inline int AcceptSocket(int fd) { return ToInt(::accept(static_cast<SOCKET>(fd), nullptr, nullptr)); }
inline PollEntry PollFor(int fd) { return PollEntry{static_cast<SOCKET>(fd), POLLIN, 0}; }
inline int PollSockets(PollEntry* entries, std::size_t n, int timeoutMs) {
  return ::WSAPoll(entries, static_cast<ULONG>(n), timeoutMs);
}
inline long ReceiveSome(int fd, char* into, std::size_t n, int flags = 0) {
  return ::recv(static_cast<SOCKET>(fd), into, static_cast<int>(n), flags);
}
inline long SendSome(int fd, const char* bytes, std::size_t n) {
  return ::send(static_cast<SOCKET>(fd), bytes, static_cast<int>(n), 0);
}
inline void CloseSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
// Winsock leaves a receive blocked in another thread at a shutdown; cancelling its I/O ends it.
inline void ShutdownSocket(int fd) {
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), nullptr);
}
inline bool Interrupted() { return WSAGetLastError() == WSAEINTR; }
inline bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

#else

using PollEntry = pollfd;
using SocketLength = socklen_t;
constexpr int kDontWait = MSG_DONTWAIT;

inline void StartSockets() {}
inline int OpenSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int AcceptSocket(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
inline PollEntry PollFor(int fd) { return PollEntry{fd, POLLIN, 0}; }
inline int PollSockets(PollEntry* entries, std::size_t n, int timeoutMs) {
  return ::poll(entries, static_cast<nfds_t>(n), timeoutMs);
}
inline long ReceiveSome(int fd, char* into, std::size_t n, int flags = 0) { return ::recv(fd, into, n, flags); }
// A host that has gone must fail the write, not kill the simulator with SIGPIPE.
inline long SendSome(int fd, const char* bytes, std::size_t n) { return ::send(fd, bytes, n, MSG_NOSIGNAL); }
inline void CloseSocket(int fd) { ::close(fd); }
inline void ShutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }
inline bool Interrupted() { return errno == EINTR; }
inline bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

#endif

}  // namespace kro::sim
