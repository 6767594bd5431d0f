/*
 * Moves bytes over blocking loopback sockets and runs a three-channel server on top of them. Each
 * channel has a listener and an accepting thread, and each accepted connection gets a session
 * thread that sends a greeting, then loops over an eight-byte header and its payload. Channel 0
 * frames go to the callbacks, channel 1 frames are read and dropped, and channel 2 frames get a
 * fixed reply. The accepting threads share the connection lists under one mutex, and teardown
 * depends on stopping them before the sessions.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "wire/fields.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace kro::bench {

bool ReadAll(int fd, char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, into, n, 0);
    // Zero means the peer closed its side, so a stream that ends mid-way fails like an error; the
    // bytes already read stay in the buffer.
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t put = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool Drain(int fd, std::uint64_t n, const std::function<void(const char*, std::size_t)>& seen) {
  constexpr std::size_t kPiece = 256 * 1024;
  static thread_local std::unique_ptr<char[]> sink(new char[kPiece]);
  while (n > 0) {
    // Never asks for more than is left, so the next frame's bytes stay in the socket: 300000 bytes
    // are read as at most 262144, then the rest.
    const std::size_t want = n < kPiece ? static_cast<std::size_t>(n) : kPiece;
    const ssize_t got = ::recv(fd, sink.get(), want, 0);
    if (got <= 0) return false;
    if (seen) seen(sink.get(), static_cast<std::size_t>(got));
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool SendWholeFile(int fd, const std::string& path, std::uint64_t size) {
  const int file = ::open(path.c_str(), O_RDONLY);
  if (file < 0) return false;
  off_t offset = 0;
  bool ok = true;
  while (ok && static_cast<std::uint64_t>(offset) < size) {
    // sendfile advances offset itself, so a partial send resumes where it stopped. It returns 0 at
    // end of file, so a file shorter than size gives false rather than an endless loop.
    ok = ::sendfile(fd, file, &offset, static_cast<std::size_t>(size - static_cast<std::uint64_t>(offset))) > 0;
  }
  ::close(file);
  return ok;
}

int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the kernel pick a free one; getsockname then reads back
  // which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  ::listen(fd, 16);
  return fd;
}

int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

MiniController::MiniController(Answer answer) : MiniController(std::move(answer), LongAnswer(), 0) {}

MiniController::MiniController(Answer answer, LongAnswer longAnswer, std::size_t headSize)
    : answer_(std::move(answer)), longAnswer_(std::move(longAnswer)), headSize_(headSize) {
  // Every listener exists before the first thread starts, so accept never sees an unset descriptor
  // or port.
  for (int i = 0; i < 3; ++i) listeners_[i] = Listen(ports_[i]);
  for (int i = 0; i < 3; ++i) acceptors_.emplace_back([this, i] { accept(i); });
}

MiniController::~MiniController() {
  // Shutting a listener down wakes its blocked accept with an error. Once those threads are
  // joined, no connection or session can be added, and shutting the connections down likewise
  // wakes sessions blocked in recv. Descriptors are closed last, so no number can be reused while
  // a thread still holds it.
  for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : acceptors_) t.join();
  std::lock_guard<std::mutex> hold(mutex_);
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : sessions_) t.join();
  for (int fd : connections_) ::close(fd);
  for (int fd : listeners_) ::close(fd);
}

std::string MiniController::settingReply(const std::string& payload, const std::string& value) const {
  const auto fields = SplitKeepEmpty(payload, '|');
  const std::string_view item = fields.size() > 1 ? fields[1] : std::string_view();
  if (item == "13") return Frame("GetVeskInfo|00000000|" + std::to_string(ports_[1]) + "|");
  if (item == "14") return Frame("GetVeskInfo|00000000|" + std::to_string(ports_[2]) + "|");
  return Frame("GetVeskInfo|00000000|" + value + "|");
}

int MiniController::latestConnection(int which) {
  std::lock_guard<std::mutex> hold(mutex_);
  return latest_[which];
}

void MiniController::accept(int which) {
  for (;;) {
    const int fd = ::accept(listeners_[which], nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.push_back(fd);
    latest_[which] = fd;
    sessions_.emplace_back([this, fd, which] { serve(fd, which); });
  }
}

void MiniController::serve(int fd, int which) {
  WriteAll(fd, "BENCHRSP");
  char header[8];
  std::string payload;
  while (ReadAll(fd, header, 8)) {
    const std::uint32_t length = ParseHex(std::string_view(header, 8));
    const std::size_t size = IsEmptyFrameLength(length) ? 0 : length;
    // With a headSize_ of 64, a 1000-byte frame has 64 bytes read here and 936 left to the
    // callback, which must consume exactly those or the next header is read from the wrong place.
    // A frame of exactly 64 takes the ordinary path.
    if (which == 0 && longAnswer_ && size > headSize_) {
      payload.resize(headSize_);
      if (!ReadAll(fd, payload.data(), payload.size()) || !longAnswer_(fd, payload, size - headSize_)) return;
      continue;
    }
    payload.resize(size);
    if (!ReadAll(fd, payload.data(), payload.size())) return;
    if (which == 2) {
      WriteAll(fd, "00000000");  // the probe's answer
    } else if (which == 0 && !answer_(fd, payload)) {
      return;
    }
  }
}

}  // namespace kro::bench
