// A bare TCP client for talking to a simulator byte by byte, and a fixture that runs one
// simulator in-process on ephemeral ports with a fresh store.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/md5.h"
#include "kro_sim/simulator.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace kro::sim::testing {

class RawClient {
 public:
  // Connects and takes the 8-byte greeting.
  explicit RawClient(std::uint16_t port, int timeoutMs = 5000) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    setTimeout(timeoutMs);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connected_) greeting = readBytes(8).value_or("");
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void setTimeout(int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
  bool sendFrame(std::string_view payload) { return send(Frame(payload)); }

  // Exactly n bytes, or nothing when the connection ends or the timeout passes first.
  std::optional<std::string> readBytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd_, bytes.data() + got, n - got, 0);
      if (r <= 0) return std::nullopt;
      got += static_cast<std::size_t>(r);
    }
    return bytes;
  }
  // One frame's payload, or nothing.
  std::optional<std::string> readFrame() {
    const auto header = readBytes(8);
    if (!header) return std::nullopt;
    const std::uint32_t length = ParseHex(*header);
    if (IsEmptyFrameLength(length)) return std::string();
    return readBytes(length);
  }
  // Sends a command and returns the reply's payload ("<none>" when there is none).
  std::string ask(std::string_view payload, std::string_view raw = {}) {
    sendFrame(payload);
    if (!raw.empty()) send(raw);
    return readFrame().value_or("<none>");
  }
  // True when the peer has closed the connection (a read ends without data).
  bool closedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

  bool connected() const { return connected_; }
  std::string greeting;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline std::string Digest(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hexDigest();
}

// The header of a file send: the word, the name, the size in 8 hexadecimal digits, the digest.
inline std::string FileHeader(std::string_view word, std::string_view name, std::string_view content,
                              std::optional<std::string> digest = std::nullopt) {
  return std::string(word) + "|" + std::string(name) + "|" + ToHex8(static_cast<std::uint32_t>(content.size())) + "|" +
         digest.value_or(Digest(content));
}

// The first push that starts with `prefix`, each push read on the way kept in `seen`; none
// when the channel ends or 1000 pushes pass without one.
inline std::optional<std::string> PushStartingWith(RawClient& pushes, std::string_view prefix,
                                                   std::vector<std::string>* seen = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    const auto push = pushes.readFrame();
    if (!push) return std::nullopt;
    if (seen != nullptr) seen->push_back(*push);
    if (push->rfind(prefix, 0) == 0) return push;
  }
  return std::nullopt;
}

// Names at the store's top level that are its working files or drafts.
inline std::vector<std::string> WorkingEntries(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kro-sim-", 0) == 0) names.push_back(name);
  }
  return names;
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    store = std::filesystem::temp_directory_path() /
            ("kro-sim-test-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(store);
    options.storeDirectory = store.string();
  }
  void TearDown() override {
    simulator.reset();
    std::filesystem::remove_all(store);
  }

  // Starts the simulator with `options` as the test has set them.
  void Start() {
    simulator = std::make_unique<Simulator>(options);
    simulator->start();
  }
  std::unique_ptr<RawClient> Commands() { return std::make_unique<RawClient>(simulator->commandPort()); }
  std::unique_ptr<RawClient> Pushes() { return std::make_unique<RawClient>(simulator->data1Port()); }

  void Put(const std::string& name, const std::string& content) {
    std::filesystem::create_directories((store / name).parent_path());
    std::ofstream(store / name, std::ios::binary) << content;
  }
  std::optional<std::string> Stored(const std::string& name) {
    std::ifstream in(store / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path store;
  SimulatorOptions options;
  std::unique_ptr<Simulator> simulator;
};

}  // namespace kro::sim::testing
