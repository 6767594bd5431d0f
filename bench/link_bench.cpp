// Command round trip and connect time against a minimal responder on loopback, beside a raw
// blocking-socket client exchanging the same frames with the same responder.
//
//   taskset -c 2 build/bench/kro_bench --benchmark_filter='RoundTrip|Connect'
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"
#include "link/frame.h"
#include "link/hex.h"

namespace {

bool ReadAll(int fd, char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, into, n, 0);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  ::listen(fd, 16);
  return fd;
}

// Greets every connection and answers each command frame at once: settings 13 and 14 with
// its data ports, every other GetVeskInfo with a short value, everything else with a code.
class Responder {
 public:
  Responder() {
    for (int i = 0; i < 3; ++i) {
      listeners_[i] = Listen(ports_[i]);
      acceptors_.emplace_back([this, i] { accept(i); });
    }
    reply13_ = kro::Frame("GetVeskInfo|00000000|" + std::to_string(ports_[1]) + "|");
    reply14_ = kro::Frame("GetVeskInfo|00000000|" + std::to_string(ports_[2]) + "|");
  }
  ~Responder() {
    for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : acceptors_) t.join();
    std::lock_guard<std::mutex> hold(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : sessions_) t.join();
    for (int fd : connections_) ::close(fd);
    for (int fd : listeners_) ::close(fd);
  }
  std::string port() const { return std::to_string(ports_[0]); }
  std::uint16_t commandPort() const { return ports_[0]; }

 private:
  void accept(int which) {
    for (;;) {
      const int fd = ::accept(listeners_[which], nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> hold(mutex_);
      connections_.push_back(fd);
      sessions_.emplace_back([this, fd, which] { serve(fd, which); });
    }
  }

  void serve(int fd, int which) {
    WriteAll(fd, "BENCHRSP");
    char header[8];
    std::string payload;
    while (ReadAll(fd, header, 8)) {
      const std::uint32_t length = kro::ParseHex(std::string_view(header, 8));
      payload.resize(kro::IsEmptyFrameLength(length) ? 0 : length);
      if (!ReadAll(fd, payload.data(), payload.size())) return;
      if (which == 2) {
        WriteAll(fd, "00000000");  // probe answer
      } else if (which == 0) {
        WriteAll(fd, answer(payload));
      }
    }
  }

  std::string answer(const std::string& payload) const {
    if (payload == "GetVeskInfo|13|0|") return reply13_;
    if (payload == "GetVeskInfo|14|0|") return reply14_;
    if (payload.compare(0, 12, "GetVeskInfo|") == 0) return kValue;
    return kro::Frame(payload.substr(0, payload.find('|')) + "|00000000");
  }

  inline static const std::string kValue = kro::Frame("GetVeskInfo|00000000|1.0.7|");
  int listeners_[3] = {-1, -1, -1};
  std::uint16_t ports_[3] = {};
  std::string reply13_, reply14_;
  std::vector<std::thread> acceptors_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
};

Responder& SharedResponder() {
  static Responder responder;
  return responder;
}

// The library: one controller item read through the whole stack.
void BM_RoundTrip_Library(benchmark::State& state) {
  Responder& responder = SharedResponder();
  if (KRO_SockConnect("127.0.0.1", responder.port().c_str(), 0) != KRO_OK) {
    state.SkipWithError("connect failed");
    return;
  }
  char value[64];
  uint32_t length = 0;
  for (auto _ : state) {
    if (KRO_GetCtrInfo(20, 0, value, &length) != KRO_OK) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  KRO_SockDisconnect();
}
BENCHMARK(BM_RoundTrip_Library)->UseRealTime();

// The baseline: a plain blocking socket writing the same frame and reading the same reply.
void BM_RoundTrip_RawSocket(benchmark::State& state) {
  Responder& responder = SharedResponder();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(responder.commandPort());
  char greeting[8];
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::recv(fd, greeting, 8, 0) <= 0) {
    state.SkipWithError("raw connect failed");
    return;
  }
  const std::string frame = kro::Frame("GetVeskInfo|20|0|");
  std::string payload;
  for (auto _ : state) {
    char header[8];
    if (!WriteAll(fd, frame) || !ReadAll(fd, header, 8)) break;
    payload.resize(kro::ParseHex(std::string_view(header, 8)));
    ReadAll(fd, payload.data(), payload.size());
    benchmark::DoNotOptimize(payload.data());
  }
  ::close(fd);
}
BENCHMARK(BM_RoundTrip_RawSocket)->UseRealTime();

// A whole connect: three TCP handshakes, four setting exchanges, the listener started, and
// the disconnect that ends it.
void BM_Connect(benchmark::State& state) {
  Responder& responder = SharedResponder();
  for (auto _ : state) {
    if (KRO_SockConnect("127.0.0.1", responder.port().c_str(), 0) != KRO_OK) {
      state.SkipWithError("connect failed");
      break;
    }
    KRO_SockDisconnect();
  }
}
BENCHMARK(BM_Connect)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
