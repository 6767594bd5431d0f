/*
 * Each listener has an accept thread that registers every accepted connection and starts a session
 * thread for it. A command session reads a frame, records it, looks up the handler by the
 * payload's first field and runs it, while the two data sessions track the push channel and count
 * probes. Test threads script handlers and read the records at the same time, so this shared state
 * is guarded by mutex_, and changed_ wakes the waiting calls after an update. Blocking socket work
 * and handlers run with the mutex released. Shutdown goes in order: wake the sockets, join the
 * accept threads, join the sessions, close the descriptors.
 */
#include "fake_controller.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "wire/frame.h"
#include "wire/hex.h"
#include "test_sockets.h"

namespace kro::testing {

namespace {

// True only once all n bytes have arrived. An end of stream or an error part way gives false, and
// the bytes read so far stay in the buffer uncounted. With n at 0 it succeeds without touching the
// socket.
bool ReadAll(int fd, char* into, std::size_t n) {
  while (n > 0) {
    const long got = ReceiveSome(fd, into, n);
    if (got <= 0) {
      // Only a negative result can be an interrupted call worth repeating; 0 is the end of the
      // stream.
      if (got < 0 && Interrupted()) continue;
      return false;
    }
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Loops because one send may take only part of the bytes. A failed send is dropped silently, since
// a peer that has already gone is an ordinary event in these tests.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long put = SendSome(fd, bytes.data(), bytes.size());
    if (put <= 0) {
      if (put < 0 && Interrupted()) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// A reset rather than an orderly close: with lingering on and a zero timeout, close() sends
// RST instead of FIN.
void ResetAndClose(int fd) {
  const linger abort{1, 0};
  SetOption(fd, SOL_SOCKET, SO_LINGER, abort);
  CloseSocket(fd);
}

// Fields count from 0. For "GetVeskInfo|5|" and index 1, the first '|' is at 11, so start becomes
// 12, the next '|' is at 13, and the result is "5". Too few fields give an empty string.
std::string FieldOf(const std::string& payload, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = payload.find('|', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  const std::size_t end = payload.find('|', start);
  return payload.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string FramedPayload(std::string_view payload) { return Frame(payload); }

void FakeConnection::reply(std::string_view payload) {
  if (fd_ >= 0) WriteAll(fd_, Frame(payload));
}
void FakeConnection::raw(std::string_view bytes) {
  if (fd_ >= 0) WriteAll(fd_, bytes);
}
std::string FakeConnection::readRaw(std::size_t n) {
  std::string bytes(n, '\0');
  // All or nothing: a short read returns an empty string, and the partial bytes do not reach the
  // byte record either.
  if (fd_ < 0 || !ReadAll(fd_, bytes.data(), n)) bytes.clear();
  owner_.noteBytes(bytes);
  return bytes;
}
void FakeConnection::close(Drop how) {
  if (fd_ < 0) return;
  if (how == Drop::kFin) {
    ShutdownSocket(fd_, kShutBoth);
    return;
  }
  // The handler runs on the session's own thread, so nothing else reads this descriptor: it
  // can be closed here, and the session stops using it once the handler returns.
  owner_.resetConnection(fd_);
  fd_ = -1;
}

FakeController::FakeController(Options options) : options_(std::move(options)) {
  // Fills handlers_ without the lock, so it has to come before the first listener starts a thread
  // that could read the map.
  defaultSettings();
  listen(command_, &FakeController::serveCommand);
  listen(data1_, &FakeController::serveData1);
  if (options_.listenData2) {
    listen(data2_, &FakeController::serveData2);
  } else {
    // A port on which nothing listens: bind it, then close it.
    Listener closed;
    listen(closed, nullptr);
    data2_.port = closed.port;
  }
  commandPort_ = command_.port;
  data1Port_ = data1_.port;
  data2Port_ = data2_.port;
}

FakeController::~FakeController() {
  {
    // Set under the lock that the accept threads take to register a connection: each new
    // connection is either already in the list and shut down here, or its accept thread sees
    // stopping_ and closes it.
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    for (int fd : connections_) ShutdownSocket(fd, kShutBoth);
  }
  // The accept threads are joined before the sessions are collected, so sessions_ can no longer
  // grow.
  for (Listener* l : {&command_, &data1_, &data2_}) {
    if (l->fd >= 0) ShutdownSocket(l->fd, kShutBoth);
#if defined(_WIN32)
    // Shutting a listening socket down does not wake a blocked accept on Windows; closing does.
    if (l->fd >= 0) CloseSocket(l->fd);
    if (l->thread.joinable()) l->thread.join();
#else
    if (l->thread.joinable()) l->thread.join();
    if (l->fd >= 0) CloseSocket(l->fd);
#endif
  }
  // Moved out and joined without the lock, because sessions take the mutex on their way out and
  // would otherwise deadlock with this join.
  std::vector<std::thread> sessions;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    sessions = std::move(sessions_);
  }
  for (auto& t : sessions) t.join();
  // Descriptors are closed only after their sessions have ended, so no thread can still be reading
  // a number the system hands out again.
  for (int fd : connections_) CloseSocket(fd);
}

void FakeController::listen(Listener& listener, void (FakeController::*serve)(int)) {
  listener.fd = OpenSocket(AF_INET, SOCK_STREAM, 0);
  if (listener.fd < 0) throw std::runtime_error("socket");
#if !defined(_WIN32)
  // (On Windows SO_REUSEADDR would let another program take the port from under the fixture.)
  SetOption(listener.fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  SocketLength size = sizeof address;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
  listener.port = ntohs(address.sin_port);
  if (serve == nullptr) {
    CloseSocket(listener.fd);
    listener.fd = -1;
    return;
  }
  ::listen(listener.fd, 8);
  listener.thread = std::thread([this, fd = listener.fd, serve] {
    for (;;) {
      const int connection = AcceptSocket(fd);
      if (connection < 0) return;
      int one = 1;
      SetOption(connection, IPPROTO_TCP, TCP_NODELAY, one);
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) {
        CloseSocket(connection);
        return;
      }
      // Registered and given its thread under one lock, so the destructor finds both or neither.
      // The session's own first lock waits until this block ends.
      connections_.push_back(connection);
      sessions_.emplace_back([this, serve, connection] { (this->*serve)(connection); });
    }
  });
}

void FakeController::greet(int fd) {
  if (options_.greet) WriteAll(fd, "KROFAKE1");
}

void FakeController::defaultSettings() {
  // A reply scripted with setting() replaces the whole payload; otherwise the value is chosen by
  // item. With lockState "1", item 5 is answered "GetVeskInfo|00000000|1|", and an item with no
  // case here gets "0".
  handlers_["GetVeskInfo"] = [this](const std::string& payload, FakeConnection& c) {
    const std::string item = FieldOf(payload, 1);
    {
      std::unique_lock<std::mutex> hold(mutex_);
      const auto scripted = settingReplies_.find(item);
      if (scripted != settingReplies_.end()) {
        const std::string reply = scripted->second;
        // Released before sending, so a slow peer cannot hold up the other threads that need the
        // mutex.
        hold.unlock();
        return c.reply(reply);
      }
    }
    std::string value = "0";
    if (item == "5") value = options_.lockState;
    if (item == "13") value = options_.port13.empty() ? std::to_string(data1Port_) : options_.port13;
    if (item == "14") value = options_.port14.empty() ? std::to_string(data2Port_) : options_.port14;
    c.reply("GetVeskInfo|00000000|" + value + "|");
  };
  handlers_["SetVeskInfo"] = [](const std::string&, FakeConnection& c) { c.reply("SetVeskInfo|00000000"); };
}

void FakeController::serveCommand(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++commandConnections_;
    ++openCommandConnections_;
  }
  // Counts the session out on every return path. It is declared before the connection, so it is
  // destroyed after it.
  struct Closed {
    FakeController& fake;
    ~Closed() {
      {
        std::lock_guard<std::mutex> hold(fake.mutex_);
        --fake.openCommandConnections_;
      }
      fake.changed_.notify_all();
    }
  } closed{*this};
  greet(fd);
  FakeConnection connection(fd, *this);
  for (;;) {
    char header[8];
    if (!ReadAll(fd, header, 8)) return;
    // The 8 header characters are the payload length in hexadecimal: "00000010" announces 16
    // bytes.
    const std::uint32_t length = ParseHex(std::string_view(header, 8));
    std::string payload;
    if (!IsEmptyFrameLength(length)) {
      payload.resize(length);
      if (!ReadAll(fd, payload.data(), length)) return;
    }
    // Recorded before the handler runs, so a test can wait for a command's arrival while its
    // answer is still being held back.
    record(payload, std::string_view(header, 8));
    // Without a '|', find gives npos and the whole payload is the name.
    const std::string name = payload.substr(0, payload.find('|'));
    // Copied out so that it runs unlocked: a handler may block, and readRaw() or a reset takes the
    // same non-recursive mutex. Rescripting the name meanwhile does not disturb the running copy.
    Handler handler;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = handlers_.find(name);
      if (found != handlers_.end()) handler = found->second;
    }
    if (handler) {
      handler(payload, connection);
    } else {
      // An unscripted command is answered with its own name and eight zeros.
      connection.reply(name + "|00000000");
    }
    if (connection.reset()) return;
  }
}

void FakeController::resetConnection(int fd) {
  // Forgotten and closed in one step under the lock, so the destructor never shuts down or
  // closes a descriptor number that the process may already have reused.
  std::lock_guard<std::mutex> hold(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  ResetAndClose(fd);
}

void FakeController::serveData1(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    data1Fd_ = fd;
    data1Open_ = true;
  }
  changed_.notify_all();
  greet(fd);
  // The library never writes here; reading tells us when it closes the channel.
  char sink[256];
  while (ReceiveSome(fd, sink, sizeof sink) > 0) {
  }
  bool reset = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A newer connection may have taken over data1Fd_, and the end of an old one must not mark
    // that one closed.
    if (data1Fd_ == fd) data1Open_ = false;
    reset = data1ResetFd_ == fd;
    if (reset) {
      data1ResetFd_ = -1;
      if (data1Fd_ == fd) data1Fd_ = -1;
    }
  }
  // Called after the lock is released, because resetConnection takes it again.
  if (reset) resetConnection(fd);
  changed_.notify_all();
}

void FakeController::serveData2(int fd) {
  greet(fd);
  char probe[8];
  while (ReadAll(fd, probe, 8)) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++probes_;
    }
    changed_.notify_all();
    if (options_.answerProbes) WriteAll(fd, "00000000");
  }
}

void FakeController::record(const std::string& payload, std::string_view header) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    commands_.push_back(payload);
    // Header and payload go in as received, so the byte record matches the wire; what readRaw()
    // takes is appended after them.
    commandBytes_.append(header).append(payload);
  }
  changed_.notify_all();
}

void FakeController::noteBytes(std::string_view bytes) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    commandBytes_.append(bytes);
  }
  changed_.notify_all();
}

void FakeController::on(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handlers_[name] = std::move(handler);
}

void FakeController::reply(const std::string& name, std::string payload) {
  on(name, [payload = std::move(payload)](const std::string&, FakeConnection& c) { c.reply(payload); });
}

// Consulted by the default GetVeskInfo handler at each request, so it has no effect once on()
// replaces that handler.
void FakeController::setting(const std::string& item, std::string reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  settingReplies_[item] = std::move(reply);
}

void FakeController::silent(const std::string& name) {
  // An empty handler, not a missing one: a missing one would bring the default reply.
  on(name, [](const std::string&, FakeConnection&) {});
}

void FakeController::push(std::string_view payload) { pushRaw(Frame(payload)); }

void FakeController::pushRaw(std::string_view bytes) {
  int fd;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // If no channel connects within 5 seconds, data1Fd_ is still -1 and the bytes are dropped
    // without an error.
    changed_.wait_for(hold, std::chrono::seconds(5), [this] { return data1Fd_ >= 0; });
    fd = data1Fd_;
  }
  if (fd >= 0) WriteAll(fd, bytes);
}

void FakeController::dropData1(Drop how) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Unlike a push, this does not wait for the channel: with none connected it does nothing.
  if (data1Fd_ < 0) return;
  if (how == Drop::kFin) {
    ShutdownSocket(data1Fd_, kShutBoth);
    return;
  }
  // Its session thread is blocked reading this descriptor, and closing it under that read
  // would send nothing until the read returned. Shutting down the reading side alone wakes
  // the read without a packet; the session then closes the descriptor with the reset.
  data1ResetFd_ = data1Fd_;
  ShutdownSocket(data1Fd_, kShutRead);
}

std::vector<std::string> FakeController::commands() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commands_;
}

std::vector<std::string> FakeController::commandsAfterConnect() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // With six commands recorded the last two are returned; with four or fewer, none.
  if (commands_.size() <= 4) return {};
  return std::vector<std::string>(commands_.begin() + 4, commands_.end());
}

std::string FakeController::commandBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commandBytes_;
}

bool FakeController::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The count runs from construction and includes the connect-time settings, so waiting for the
  // first command after a connect takes n = 5. False means the timeout passed first.
  return changed_.wait_for(hold, timeout, [&] { return commands_.size() >= n; });
}

bool FakeController::waitForBytes(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return commandBytes_.size() >= n; });
}

int FakeController::probes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return probes_;
}

int FakeController::openCommandConnections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return openCommandConnections_;
}

bool FakeController::data1Open() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return data1Open_;
}

int FakeController::commandConnections() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return commandConnections_;
}

}  // namespace kro::testing
