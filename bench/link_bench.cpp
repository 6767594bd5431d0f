// Command round trip and connect time against a minimal responder on loopback, beside a raw
// blocking-socket client exchanging the same frames with the same responder.
//
//   taskset -c 12 build-bench/bench/kro_bench --benchmark_filter='RoundTrip_|Connect$'
#include <benchmark/benchmark.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kro.h"
#include "wire/frame.h"
#include "wire/hex.h"
#include "loopback.h"

namespace {

using namespace kro::bench;

// Answers each command at once: every GetVeskInfo with a short value (the data ports for
// items 13 and 14), everything else with a zero code.
MiniController& SharedResponder() {
  static MiniController responder([](int fd, const std::string& payload) {
    if (payload.compare(0, 12, "GetVeskInfo|") == 0) return WriteAll(fd, responder.settingReply(payload, "1.0.7"));
    return WriteAll(fd, kro::Frame(payload.substr(0, payload.find('|')) + "|00000000"));
  });
  return responder;
}

// The library: one controller item read through the whole stack.
void BM_RoundTrip_Library(benchmark::State& state) {
  MiniController& responder = SharedResponder();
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
  MiniController& responder = SharedResponder();
  const int fd = ConnectTo(responder.commandPort());
  char greeting[8];
  if (fd < 0 || ::recv(fd, greeting, 8, 0) <= 0) {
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
// the disconnect that ends it; beside the same work done raw, the two taking turns: the host
// resolved once (as the library asks, for the address families configured), the command
// channel connected and its greeting read, the lock state read, the connect option written,
// both data ports read, both data channels connected and their greetings read, a thread
// started to read data channel 1 as a listener does, and at the end all shut down, the
// thread joined and the sockets closed.
bool RawConnect(MiniController& responder) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (::getaddrinfo("127.0.0.1", responder.port().c_str(), &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  char greeting[8];
  const int command = ConnectTo(responder.channelPort(0));
  if (command < 0 || !ReadAll(command, greeting, 8)) return false;
  bool ok = true;
  for (const char* setting : {"GetVeskInfo|5|0|", "SetVeskInfo|12|0|", "GetVeskInfo|13|0|", "GetVeskInfo|14|0|"}) {
    char header[8];
    std::string payload;
    ok = ok && WriteAll(command, kro::Frame(setting)) && ReadAll(command, header, 8);
    if (!ok) break;
    payload.resize(kro::ParseHex(std::string_view(header, 8)));
    ok = ReadAll(command, payload.data(), payload.size());
  }
  const int data1 = ConnectTo(responder.channelPort(1));
  const int data2 = ConnectTo(responder.channelPort(2));
  ok = ok && data1 >= 0 && data2 >= 0 && ReadAll(data1, greeting, 8) && ReadAll(data2, greeting, 8);
  std::thread reader;
  if (ok) reader = std::thread([data1] {
      char buffer[256];
      while (::recv(data1, buffer, sizeof buffer, 0) > 0) {
      }
    });
  for (const int fd : {command, data1, data2})
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (reader.joinable()) reader.join();
  for (const int fd : {command, data1, data2})
    if (fd >= 0) ::close(fd);
  return ok;
}

void BM_Connect(benchmark::State& state) {
  MiniController& responder = SharedResponder();
  KRO_Link* link = nullptr;
  KRO_LinkCreate(nullptr, &link);  // the defaults
  Samples library;
  Samples raw;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (KRO_LinkSockConnect(link, "127.0.0.1", responder.port().c_str(), 0) != KRO_OK) {
      state.SkipWithError("connect failed");
      break;
    }
    KRO_LinkSockDisconnect(link);
    library.add(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    if (!RawConnect(responder)) {
      state.SkipWithError("raw connect failed");
      break;
    }
    raw.add(std::chrono::steady_clock::now() - start);
  }
  KRO_LinkDestroy(link);
  const double libraryUs = library.median();
  const double rawUs = raw.median();
  state.counters["library_us"] = libraryUs;
  state.counters["raw_us"] = rawUs;
  state.counters["ratio"] = rawUs > 0 ? libraryUs / rawUs : 0;
}
BENCHMARK(BM_Connect)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
