#include "kro_sim/simulator.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "command_handlers.h"
#include "controller.h"
#include "file_store.h"
#include "wire/frame.h"
#include "publisher.h"
#include "platform_sockets.h"
#include "socket_io.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

// What the controller sends first on every new connection; the host reads and ignores it.
constexpr std::string_view kGreeting = "KROSIM01";
// A command text beyond this is read only as far as its name, answered with kTooLarge and
// dropped; the largest a host sends is a file's inline content or a motion block.
constexpr std::uint64_t kMaxCommandSize = 64u << 20;
constexpr std::string_view kGarbage = "GARBAGE!";
static_assert(kGarbage.size() == kFrameHeaderSize, "the garbage reply stands where a frame header should");
// Each connection has a thread of its own; beyond this many at once, new ones are closed at
// once, so that a flood of idle connections cannot exhaust the process.
constexpr std::size_t kMaxSessions = 64;
// How long a new connection waits, at the cap, for sessions whose hosts have left to end.
constexpr auto kDepartureWait = std::chrono::milliseconds(500);
// The keys the host library encrypts with.
constexpr std::size_t kMinKeySize = 4;
constexpr std::size_t kMaxKeySize = 256;

// True when the peer of `fd` has closed its side or the connection failed; reads nothing, so
// it may look at a socket another thread serves.
bool PeerLeft(int fd) {
  PollEntry p = PollFor(fd);
  if (PollSockets(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  return ReceiveSome(fd, &c, 1, MSG_PEEK | kDontWait) == 0;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The command connection with the test faults applied to what goes out.
class SessionStream : public CommandStream {
 public:
  SessionStream(Socket& socket, const Faults& faults, bool garbage) : socket_(socket), faults_(faults), garbage_(garbage) {}

  void reply(std::string_view payload) override {
    delay();
    if (garbage_) {
      garbage_ = false;
      write(kGarbage);
      return;
    }
    write(Frame(payload));
  }
  void raw(std::string_view bytes) override {
    delay();
    write(bytes);
  }
  void readRaw(std::size_t n, char* into) override { socket_.readInto(n, into); }

 private:
  void write(std::string_view bytes) {
    if (!socket_.writeAll(bytes)) throw ConnectionClosed();
  }
  void delay() {
    if (faults_.replyDelayMs > 0 && !delayed_) {
      delayed_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(faults_.replyDelayMs));
    }
  }

  Socket& socket_;
  const Faults& faults_;
  bool garbage_;
  bool delayed_ = false;
};

}  // namespace

class Simulator::Impl {
 public:
  explicit Impl(SimulatorOptions options) : options_(std::move(options)) {
    if (options_.storeDirectory.empty()) throw std::invalid_argument("a store directory is required");
    options_.passwordDigest = LowerCase(options_.passwordDigest);
    if (!options_.passwordDigest.empty() && !IsDigestText(options_.passwordDigest)) {
      throw std::invalid_argument("the password digest must be 32 hexadecimal digits");
    }
    if (options_.locked && options_.passwordDigest.empty()) {
      throw std::invalid_argument("a locked controller needs a password digest");
    }
    if (options_.axisCount < 1 || options_.axisCount > 256) throw std::invalid_argument("axis count must be 1 to 256");
    const std::string& key = options_.decryptionKey;
    if (!key.empty() && (key.size() < kMinKeySize || key.size() > kMaxKeySize || key.find('\0') != std::string::npos)) {
      throw std::invalid_argument("the decryption key must be 4 to 256 bytes without NUL");
    }
  }

  ~Impl() { stop(); }

  void start() {
    if (started_) return;
    store_ = std::make_unique<FileStore>(options_.storeDirectory);
    ControllerOptions controllerOptions;
    controllerOptions.axisCount = options_.axisCount;
    controllerOptions.passwordDigest = options_.passwordDigest;
    controllerOptions.locked = options_.locked;
    controllerOptions.debugReplyLimit = std::chrono::milliseconds(options_.debugReplyLimitMs);
    controllerOptions.decryptionKey = options_.decryptionKey;
    if (options_.log) publisher_.setLog(options_.log);
    controller_ = std::make_unique<Controller>(controllerOptions, *store_, publisher_);
    handlers_ = std::make_unique<CommandHandlers>(*controller_, *store_, publisher_);
    try {
      listeners_[0] = Listen(options_.bindAddress, options_.commandPort, ports_[0]);
      listeners_[1] = Listen(options_.bindAddress, options_.data1Port, ports_[1]);
      listeners_[2] = Listen(options_.bindAddress, options_.data2Port, ports_[2]);
#if !defined(_WIN32)
      if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
#endif
    } catch (...) {
      closeListeners();
      throw;
    }
    controller_->settings().setDataPorts(ports_[1], ports_[2]);
    controller_->start();
    started_ = true;
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  void stop() {
    if (!started_ || stopped_.exchange(true)) return;
#if !defined(_WIN32)
    const char byte = 0;
    if (::write(wake_[1], &byte, 1) < 0) {
      // The acceptor also wakes when its listeners are shut down below.
    }
#endif
    for (int fd : listeners_) ShutdownSocket(fd);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> hold(sessionsMutex_);
      for (auto& session : sessions_) session->socket->shutdownBoth();
    }
    publisher_.closeAll();
    controller_->stop();
    for (auto& session : sessions_) session->thread.join();
    sessions_.clear();
    closeListeners();
    // Nothing compiles any more, and the compiled programs are gone: so are their plain sources.
    store_->removeDecryptedCopies();
  }

  void clearLock() {
    if (controller_) controller_->passwordLock().clear();
  }

  std::uint16_t port(int i) const { return ports_[i]; }
  std::string storeDirectory() const { return store_ ? store_->root().string() : std::string(); }

 private:
  struct Session {
    std::unique_ptr<Socket> socket;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void closeListeners() {
    for (int& fd : listeners_) {
      if (fd >= 0) CloseSocket(fd);
      fd = -1;
    }
    for (int& fd : wake_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void acceptLoop() {
    for (;;) {
#if defined(_WIN32)
      // No pipe to poll for the wake-up: the acceptor looks at stopped_ ten times a second.
      PollEntry fds[4] = {PollFor(listeners_[0]), PollFor(listeners_[1]), PollFor(listeners_[2]), {}};
      const int ready = PollSockets(fds, 3, 100);
#else
      PollEntry fds[4] = {PollFor(listeners_[0]), PollFor(listeners_[1]), PollFor(listeners_[2]), PollFor(wake_[0])};
      const int ready = PollSockets(fds, 4, -1);
#endif
      if (ready < 0) {
        if (Interrupted()) continue;
        return;
      }
      if (stopped_ || fds[3].revents != 0) return;
      for (int i = 0; i < 3; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        const int fd = AcceptSocket(listeners_[i]);
        if (fd < 0) continue;
        begin(i, fd);
      }
    }
  }

  // Joins the sessions that have ended. Holds sessionsMutex_.
  void reap() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // At the cap, sessions whose hosts have already left may not have ended yet (a data channel
  // 1 session notices only when it next wakes): they are shut down and given a moment to end,
  // so that a host that connects and leaves in quick succession never locks the next one out.
  // Holds sessionsMutex_; true when there is room for one more session.
  bool makeRoom() {
    reap();
    if (sessions_.size() < kMaxSessions) return true;
    bool departing = false;
    for (auto& session : sessions_) {
      if (!session->finished && PeerLeft(session->socket->fd())) {
        session->socket->shutdownBoth();
        departing = true;
      }
    }
    if (!departing) return false;
    const auto deadline = std::chrono::steady_clock::now() + kDepartureWait;
    while (sessions_.size() >= kMaxSessions && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      reap();
    }
    return sessions_.size() < kMaxSessions;
  }

  void begin(int channel, int fd) {
    std::lock_guard<std::mutex> hold(sessionsMutex_);
    // Sessions of hosts that have come and gone are joined here, so a simulator that serves
    // client after client keeps no more threads than it has connections.
    if (!makeRoom()) {
      CloseSocket(fd);
      return;
    }
    auto session = std::make_unique<Session>();
    session->socket = std::make_unique<Socket>(fd);
    Session* s = session.get();
    sessions_.push_back(std::move(session));
    s->thread = std::thread([this, channel, s] {
      try {
        if (channel == 0) serveCommands(*s->socket);
        if (channel == 1) servePushes(*s->socket);
        if (channel == 2) serveProbes(*s->socket);
      } catch (const ConnectionClosed&) {
        // The host went away or the simulator is stopping.
      } catch (const std::exception&) {
        // Whatever a host sends, it costs at most its own connection, never the simulator.
      }
      s->socket->shutdownBoth();
      s->finished = true;
    });
  }

  void serveCommands(Socket& socket) {
    socket.writeAll(kGreeting);
    const Faults& faults = options_.faults;
    // Ends with the connection, and a project download it left unfinished with it.
    ConnectionState connection;
    int handled = 0;
    for (;;) {
      const std::string payload = readCommand(socket);
      if (payload.empty()) continue;
      ++handled;
      SessionStream stream(socket, faults, handled == faults.garbageReplyAt);
      if (payload.size() > kMaxCommandSize) {
        // Most likely the DownProject of a download begun on this connection: the project is
        // refused, and what was sent for it goes too.
        connection.projectDownload.reset();
        handlers_->refuse(payload.substr(0, payload.find('|')), kTooLarge, stream);
      } else {
        handlers_->handle(payload, stream, connection);
      }
      if (faults.dropAfterCommands > 0 && handled >= faults.dropAfterCommands) return;
    }
  }

  // One frame's payload; empty for an empty message (a length of 0, or a header that is no
  // number). A payload beyond kMaxCommandSize comes back cut to one byte more than that, so
  // the caller sees it is too large; the rest of it is read and dropped.
  static std::string readCommand(Socket& socket) {
    char header[kFrameHeaderSize];
    socket.readInto(sizeof header, header);
    const std::uint32_t length = FrameLength(std::string_view(header, sizeof header));
    std::string payload;
    if (IsEmptyFrameLength(length)) return payload;
    const std::uint64_t kept = std::min<std::uint64_t>(length, kMaxCommandSize + 1);
    ReadGrowing(socket, kept, payload);
    socket.discard(length - kept);
    return payload;
  }

  void servePushes(Socket& socket) {
    std::shared_ptr<Publisher::Outlet> outlet;
    // The present status goes first, so that a host that connects learns it at once. The
    // outlet takes pushes before the greeting goes out: a host counts the channel as open once
    // it has read the greeting, and what a task reports from then on must reach it.
    controller_->programs().withStatus(
        [&](std::string_view status) { outlet = publisher_.attach({Publisher::StatusMessage(status)}); });
    if (socket.writeAll(kGreeting)) publisher_.serve(*outlet, socket);
    publisher_.detach(outlet);
  }

  void serveProbes(Socket& socket) {
    socket.writeAll(kGreeting);
    for (;;) {
      char header[kFrameHeaderSize];
      socket.readInto(sizeof header, header);
      const std::uint32_t length = FrameLength(std::string_view(header, sizeof header));
      if (!IsEmptyFrameLength(length)) socket.discard(length);
      // The answer to a probe is an empty message, as the probe itself is.
      if (!options_.faults.silentProbe && !socket.writeAll(Frame({}))) return;
    }
  }

  SimulatorOptions options_;
  std::unique_ptr<FileStore> store_;
  Publisher publisher_;
  std::unique_ptr<Controller> controller_;
  std::unique_ptr<CommandHandlers> handlers_;
  int listeners_[3] = {-1, -1, -1};
  std::uint16_t ports_[3] = {0, 0, 0};
  int wake_[2] = {-1, -1};
  bool started_ = false;
  std::atomic<bool> stopped_{false};
  std::thread acceptor_;
  std::mutex sessionsMutex_;
  std::list<std::unique_ptr<Session>> sessions_;
};

Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() = default;
void Simulator::start() { impl_->start(); }
void Simulator::stop() { impl_->stop(); }
void Simulator::clearLock() { impl_->clearLock(); }
std::uint16_t Simulator::commandPort() const { return impl_->port(0); }
std::uint16_t Simulator::data1Port() const { return impl_->port(1); }
std::uint16_t Simulator::data2Port() const { return impl_->port(2); }
std::string Simulator::storeDirectory() const { return impl_->storeDirectory(); }

}  // namespace kro::sim
