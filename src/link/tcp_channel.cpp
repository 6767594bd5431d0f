#include "link/tcp_channel.h"

#include <chrono>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#endif

#include "link/link_error.h"

namespace kro {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

namespace {
constexpr char kEmptyFrame[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
}  // namespace

TcpChannel::TcpChannel(asio::io_context& loop)
    : loop_(loop), socket_(std::make_shared<Socket>(loop)), deadline_(loop) {}

std::shared_ptr<TcpChannel::Socket> TcpChannel::current() const {
  std::lock_guard<std::mutex> hold(socketLock_);
  return socket_;
}

bool TcpChannel::isCurrent(const std::shared_ptr<Socket>& socket) const {
  std::lock_guard<std::mutex> hold(socketLock_);
  return socket_ == socket;
}

void TcpChannel::close() {
  connected_ = false;
  std::shared_ptr<Socket> old;
  {
    std::lock_guard<std::mutex> hold(socketLock_);
    old = std::exchange(socket_, std::make_shared<Socket>(loop_));
  }
  // Shutting down wakes a reader blocked on this socket on another thread (where closing
  // alone would not); the descriptor itself is closed when the last user lets go.
  error_code ignored;
  old->shutdown(tcp::socket::shutdown_both, ignored);
#if defined(_WIN32)
  // Winsock does not end a blocked receive at a shutdown; cancelling the I/O on the socket
  // does, and leaves the handle open, so that it cannot be reused under the reader either.
  if (old->is_open()) ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(old->native_handle())), nullptr);
#endif
}

void TcpChannel::connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                         bool failFast) {
  resolved_.clear();
  resolvedHost_.clear();
  error_code ec;
  tcp::resolver resolver(loop_);
  const auto results = resolver.resolve(host, port, tcp::resolver::address_configured, ec);
  if (ec) {
    close();
    failure_ = SetUpFailure{SetUpFailure::Stage::kResolve, ec};
    tcpUp_ = false;
    return;  // not connected; nothing queued, so the caller's loop run returns at once
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  resolved_ = endpoints;
  resolvedHost_ = host;
  connect(std::move(endpoints), timeout, failFast);
}

void TcpChannel::connect(std::vector<tcp::endpoint> endpoints, std::chrono::milliseconds timeout, bool failFast) {
  close();
  auto socket = current();
  failure_ = SetUpFailure{};
  tcpUp_ = false;
  failFast_ = failFast;
  // The first cause seen is the one reported: a refusal stays the reason even when, as the
  // deadline-bound set-up has it, the deadline is what ends the run.
  const auto fail = [this](SetUpFailure::Stage stage, const error_code& error) {
    if (failure_.stage == SetUpFailure::Stage::kNone) failure_ = SetUpFailure{stage, error};
  };

  deadline_.expires_after(timeout);
  deadline_.async_wait([this, socket, fail](const error_code& waitError) {
    // Runs when the deadline passes and when a completed greeting (or, failing fast, a
    // failure) cancels it: only an unfinished set-up is cut off.
    if (!connected_ || !isCurrent(socket)) {
      if (waitError != asio::error::operation_aborted)
        fail(tcpUp_ ? SetUpFailure::Stage::kGreetingDeadline : SetUpFailure::Stage::kConnectDeadline,
             asio::error::timed_out);
      error_code ignored;
      socket->close(ignored);
    }
  });

  // The list is kept alive by the handler until the attempts are over.
  auto list = std::make_shared<std::vector<tcp::endpoint>>(std::move(endpoints));
  asio::async_connect(*socket, *list, [this, socket, fail, list](const error_code& connectError, const tcp::endpoint&) {
    if (connectError) {
      fail(SetUpFailure::Stage::kConnect, connectError);
      // Otherwise the failed attempt does nothing, and the deadline ends the set-up.
      if (failFast_) deadline_.cancel();
      return;
    }
    tcpUp_ = true;
    socket->async_receive(asio::buffer(greeting_), [this, socket, fail](const error_code& readError, std::size_t) {
      if (readError || !isCurrent(socket)) {
        connected_ = false;
        fail(SetUpFailure::Stage::kGreeting, readError ? readError : asio::error::operation_aborted);
        if (failFast_) deadline_.cancel();
        return;
      }
      // From here on the socket serves blocking reads and writes; in blocking mode they cost
      // one system call each instead of a failed attempt, a poll and a retry.
      error_code ignored;
      socket->native_non_blocking(false, ignored);
      connected_ = true;
      deadline_.cancel();
    });
  });
}

void TcpChannel::probe(std::chrono::milliseconds timeout) {
  auto socket = current();
  deadline_.expires_after(timeout);
  // A probe speaks for the connection it was started on: if the channel has been closed or
  // connected again since, its handlers leave the channel's view alone.
  deadline_.async_wait([this, socket](const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    if (isCurrent(socket)) connected_ = false;
    error_code ignored;
    socket->close(ignored);
  });
  asio::async_write(*socket, asio::buffer(kEmptyFrame), [this, socket](const error_code& writeError, std::size_t) {
    if (writeError) {
      if (isCurrent(socket)) connected_ = false;
      return;
    }
    socket->async_receive(asio::buffer(greeting_), [this, socket](const error_code& readError, std::size_t) {
      if (readError) {
        if (isCurrent(socket)) connected_ = false;
        return;
      }
      error_code ignored;
      socket->native_non_blocking(false, ignored);
      deadline_.cancel();
    });
  });
}

namespace {

void ReadFrom(tcp::socket& socket, std::size_t n, char* buffer) {
  if (n == 0) return;
  error_code ec;
  asio::read(socket, asio::buffer(buffer, n), ec);
  if (ec) throw LinkError(ec);
}

std::size_t ReadSomeFrom(tcp::socket& socket, std::size_t max, char* buffer) {
  error_code ec;
  const std::size_t got = socket.read_some(asio::buffer(buffer, max), ec);
  if (ec) throw LinkError(ec);
  return got;
}

void WriteTo(tcp::socket& socket, std::string_view bytes) {
  error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) throw LinkError(ec);
}

// Runs one asynchronous transfer, started by `start` with its completion handler, on `loop`
// until it completes or `deadline` passes, whichever comes first. Only the connecting thread
// runs the loop; should anything stop it meanwhile, it is run again, for both handlers refer
// to this frame and must have run before it is left.
template <typename Start>
void TransferWithin(asio::io_context& loop, tcp::socket& socket, std::chrono::steady_clock::time_point deadline,
                    Start start) {
  int pending = 2;
  bool done = false;
  bool late = false;
  error_code result;
  asio::steady_timer timer(loop, deadline);
  timer.async_wait([&](const error_code& ec) {
    --pending;
    if (ec || done) return;
    late = true;
    error_code ignored;
    socket.cancel(ignored);
  });
  start([&](const error_code& ec, std::size_t) {
    --pending;
    done = true;
    result = ec;
    timer.cancel();
  });
  while (pending > 0) {
    loop.restart();
    loop.run();
  }
  // The socket stays in the non-blocking mode the transfer put it in, for the next bounded
  // one; the connection puts it back when it lets go of it (see ~Connection).
  if (late) throw LinkError(asio::error::timed_out);
  if (result) throw LinkError(result);
}

#if !defined(_WIN32)
// Bounded transfers on POSIX: each system call is tried without waiting, and only when the
// socket has nothing to give or no room does the thread wait, in poll, for the time left. The
// socket stays in blocking mode and no event loop or timer is involved, so a bounded exchange
// costs about the system calls an unbounded one does.
error_code LastError() { return error_code(errno, asio::error::get_system_category()); }

void AwaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw LinkError(asio::error::timed_out);
    pollfd ready{fd, events, 0};
    const int r = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (r > 0) return;  // ready, or hung up or failed, which the next attempt reports
    if (r < 0 && errno != EINTR) throw LinkError(LastError());
  }
}

std::size_t ReceiveWithin(tcp::socket& socket, std::size_t max, char* buffer,
                          std::chrono::steady_clock::time_point deadline) {
  const int fd = socket.native_handle();
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, max, MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) throw LinkError(asio::error::eof);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw LinkError(LastError());
    AwaitReady(fd, POLLIN, deadline);
  }
}

void SendWithin(tcp::socket& socket, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  const int fd = socket.native_handle();
  while (!bytes.empty()) {
    const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw LinkError(LastError());
    AwaitReady(fd, POLLOUT, deadline);
  }
}
#endif

}  // namespace

TcpChannel::Connection::~Connection() {
  // Back to the blocking mode the unbounded reads and writes use (see connect), once, after all
  // the bounded transfers rather than after each.
#if defined(_WIN32)
  if (!deadline_ || !socket_) return;
  error_code ignored;
  socket_->native_non_blocking(false, ignored);
#endif
}

void TcpChannel::Connection::readInto(std::size_t n, char* buffer) {
  if (!deadline_) return ReadFrom(*socket_, n, buffer);
  if (n == 0) return;
#if !defined(_WIN32)
  while (n > 0) {
    const std::size_t got = ReceiveWithin(*socket_, n, buffer, *deadline_);
    buffer += got;
    n -= got;
  }
#else
  TransferWithin(*loop_, *socket_, *deadline_,
                 [&](auto handler) { asio::async_read(*socket_, asio::buffer(buffer, n), handler); });
#endif
}

std::size_t TcpChannel::Connection::readSome(std::size_t max, char* buffer) {
  if (!deadline_) return ReadSomeFrom(*socket_, max, buffer);
#if !defined(_WIN32)
  return ReceiveWithin(*socket_, max, buffer, *deadline_);
#endif
  std::size_t got = 0;
  TransferWithin(*loop_, *socket_, *deadline_, [&](auto handler) {
    socket_->async_read_some(asio::buffer(buffer, max), [&got, handler](const error_code& ec, std::size_t n) mutable {
      got = n;
      handler(ec, n);
    });
  });
  return got;
}

void TcpChannel::Connection::write(std::string_view bytes) {
  if (!deadline_) return WriteTo(*socket_, bytes);
#if !defined(_WIN32)
  return SendWithin(*socket_, bytes, *deadline_);
#endif
  TransferWithin(*loop_, *socket_, *deadline_,
                 [&](auto handler) { asio::async_write(*socket_, asio::buffer(bytes.data(), bytes.size()), handler); });
}

}  // namespace kro
