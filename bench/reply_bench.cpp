// The reply path's cost: a free command's round trip on a link handle with replies of 16 B to
// 64 KiB, beside a raw blocking socket exchanging the same frames with the same responder,
// the two taking turns, with the median and the 99th percentile of each; and, in memory, the
// reading of ordinary small replies (frames read, made records and split into fields the way
// the commands read them) beside a raw parse of the same bytes.
//
//   taskset -c 12 build-bench/bench/kro_bench --benchmark_filter='Reply_'
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "kro.h"
#include "loopback.h"
#include "wire/frame.h"
#include "wire/hex.h"
#include "wire/reply.h"
#include "wire/reply_readers.h"

namespace {

using kro::bench::MemorySource;
using Clock = std::chrono::steady_clock;

// Free commands answered with a value of state.range(0) bytes: "Command|00000000|<value>|".
void BM_Reply_RoundTrip(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string reply = kro::Frame("Command|00000000|" + std::string(size, 'v') + "|");
  kro::bench::MiniController responder([&](int fd, const std::string& payload) {
    if (payload.compare(0, 12, "GetVeskInfo|") == 0) return kro::bench::WriteAll(fd, responder.settingReply(payload));
    return kro::bench::WriteAll(fd, reply);
  });
  KRO_Link* link = nullptr;
  KRO_LinkCreate(nullptr, &link);  // the defaults
  const int fd = kro::bench::ConnectTo(responder.commandPort());
  char greeting[8];
  if (KRO_LinkSockConnect(link, "127.0.0.1", responder.port().c_str(), 0) != KRO_OK || fd < 0 ||
      !kro::bench::ReadAll(fd, greeting, 8)) {
    state.SkipWithError("connect failed");
    KRO_LinkDestroy(link);
    return;
  }
  std::vector<char> value(size + 16);
  const std::string frame = kro::Frame("Command|x");
  // The raw client reads into a 256 KiB buffer kept for the whole run, and hands the value
  // over as the library does, copied into the caller's buffer.
  constexpr std::size_t kRawBuffer = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kRawBuffer]);
  kro::bench::Samples library;
  kro::bench::Samples raw;
  bool failed = false;
  for (auto _ : state) {
    uint32_t length = 0;
    auto start = Clock::now();
    if (KRO_LinkCommandSized(link, "x", value.data(), static_cast<uint32_t>(value.size()), &length) != KRO_OK ||
        length != size) {
      failed = true;
      break;
    }
    library.add(Clock::now() - start);

    start = Clock::now();
    char header[8];
    if (!kro::bench::WriteAll(fd, frame) || !kro::bench::ReadAll(fd, header, 8)) {
      failed = true;
      break;
    }
    const std::size_t payload = kro::ParseHex(std::string_view(header, 8));
    if (payload > kRawBuffer || !kro::bench::ReadAll(fd, buffer.get(), payload)) {
      failed = true;
      break;
    }
    const std::string_view text(buffer.get(), payload);
    const std::size_t codeEnd = text.find('|', 8);
    const std::size_t valueEnd = text.find('|', codeEnd + 1);
    if (kro::ParseHex(text.substr(8, codeEnd - 8)) != 0) {
      failed = true;
      break;
    }
    std::memcpy(value.data(), text.data() + codeEnd + 1, valueEnd - codeEnd - 1);
    raw.add(Clock::now() - start);
    benchmark::DoNotOptimize(value.data());
  }
  ::close(fd);
  KRO_LinkSockDisconnect(link);
  KRO_LinkDestroy(link);
  if (failed) {
    state.SkipWithError("exchange failed");
    return;
  }
  const double libraryP50 = library.median();
  const double libraryP99 = library.percentile(99);
  const double rawP50 = raw.median();
  const double rawP99 = raw.percentile(99);
  state.counters["library_p50_us"] = libraryP50;
  state.counters["library_p99_us"] = libraryP99;
  state.counters["raw_p50_us"] = rawP50;
  state.counters["raw_p99_us"] = rawP99;
  state.counters["ratio_p50"] = libraryP50 / rawP50;
  state.counters["ratio_p99"] = libraryP99 / rawP99;
}
BENCHMARK(BM_Reply_RoundTrip)->Arg(16)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime();

// 1000 replies as a busy host sees them: debugger steps, setting values, axis positions and
// plain codes, in turn.
constexpr int kReplies = 1000;
const std::string& ReplyStream() {
  static const std::string stream = [] {
    const std::string kinds[] = {"DbStep|00000000|0000002A|", "GetVeskInfo|00000000|1.0.7",
                                 "GetAxesPosInfo|00000000|1.5|-2|10|1e3|", "Compile|00000000"};
    std::string s;
    for (int i = 0; i < kReplies; ++i) s += kro::Frame(kinds[i % 4]);
    return s;
  }();
  return stream;
}

void BM_Reply_SmallReplies(benchmark::State& state) {
  const std::string& stream = ReplyStream();
  double first[2];
  double second[2];
  for (auto _ : state) {
    MemorySource source{stream};
    for (int i = 0; i < kReplies; ++i) {
      std::optional<kro::ReplyRecord> record = kro::ParseReply(kro::ReadMessage(source));
      if (!record) throw std::runtime_error("no record");
      if (i % 4 == 3) {
        benchmark::DoNotOptimize(kro::CodeOf(record->body));
        continue;
      }
      const kro::FieldReply reply(std::move(record->body));
      if (i % 4 == 2) {
        benchmark::DoNotOptimize(kro::ReadAxesPositions(reply, 2, first, second));
      } else {
        benchmark::DoNotOptimize(reply.code());
        benchmark::DoNotOptimize(reply[1].data());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Reply_SmallReplies);

void BM_Reply_RawParse(benchmark::State& state) {
  const std::string& stream = ReplyStream();
  for (auto _ : state) {
    MemorySource source{stream};
    for (int i = 0; i < kReplies; ++i) {
      const std::string payload = kro::ReadMessage(source);
      std::size_t separators = 0;
      for (std::size_t at = payload.find('|'); at != std::string::npos; at = payload.find('|', at + 1)) ++separators;
      benchmark::DoNotOptimize(separators);
    }
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Reply_RawParse);

}  // namespace
