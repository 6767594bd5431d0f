// The reply path's cost for ordinary small replies: frames read, made records and split into
// fields the way the commands read them (the code, the value fields, the axis values), beside
// a raw parse of the same bytes (frame read and a scan for the separators only).
//
//   taskset -c 2 build/bench/kro_bench --benchmark_filter='Reply_'
#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "wire/frame.h"
#include "wire/reply.h"
#include "wire/reply_readers.h"

namespace {

struct MemorySource {
  const std::string& bytes;
  std::size_t at = 0;
  void readInto(std::size_t n, char* into) {
    if (n > bytes.size() - at) throw std::runtime_error("end of stream");
    bytes.copy(into, n, at);
    at += n;
  }
};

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
