// The listener's cost per pushed message: TaskMessage frames handled by the listener (task
// table, diagnostic line, event), beside a raw parse of the same bytes (frame read and field
// split only). Diagnostics go to a handler that drops them, as a host that silences them would.
// Also the task lookup with tens of thousands of task names.
//
//   taskset -c 2 build-bench/bench/kro_bench --benchmark_filter='Listener|TaskLookup'
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fstream>

#include "kro.h"
#include "link/link_state.h"
#include "loopback.h"
#include "link/listener.h"
#include "wire/fields.h"
#include "wire/frame.h"

namespace {

// A stream held in memory, read like a channel.
struct MemorySource {
  const std::string& bytes;
  std::size_t at = 0;
  void readInto(std::size_t n, char* into) {
    if (n > bytes.size() - at) throw std::runtime_error("end of stream");
    bytes.copy(into, n, at);
    at += n;
  }
};

void KRO_CALL Discard(void*, const char*, uint32_t) {}

// 1000 task messages of about 30 bytes over 8 tasks, as a program's PRINT lines arrive.
constexpr int kMessages = 1000;
const std::string& PushedStream() {
  static const std::string stream = [] {
    std::string s;
    for (int i = 0; i < kMessages; ++i)
      s += kro::Frame("TaskMessage|task" + std::to_string(i % 8) + "|tick " + std::to_string(i) + " at 12.5\n|");
    return s;
  }();
  return stream;
}

void BM_Listener_TaskMessages(benchmark::State& state) {
  KRO_SetDiagnosticHandler(&Discard, nullptr);
  kro::LinkState link;
  const std::string& stream = PushedStream();
  const kro::RawReader noRawBytes = [](std::size_t, char*) { throw std::runtime_error("no raw bytes here"); };
  for (auto _ : state) {
    MemorySource source{stream};
    for (int i = 0; i < kMessages; ++i) {
      const std::string payload = kro::ReadMessage(source);
      kro::HandleListenerMessage(link, payload, noRawBytes);
    }
    // The host takes the messages away now and then; here after each batch.
    link.withStatus([](kro::StatusState& status) {
      for (std::size_t t = 0; t < status.tasks.size(); ++t) status.FindOrAddTask(status.tasks[t].name).messages.clear();
    });
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  KRO_SetDiagnosticHandler(nullptr, nullptr);
}
BENCHMARK(BM_Listener_TaskMessages);

void BM_Listener_RawParse(benchmark::State& state) {
  const std::string& stream = PushedStream();
  for (auto _ : state) {
    MemorySource source{stream};
    for (int i = 0; i < kMessages; ++i) {
      const std::string payload = kro::ReadMessage(source);
      const std::vector<std::string_view> fields = kro::SplitKeepEmpty(payload, '|');
      benchmark::DoNotOptimize(fields.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Listener_RawParse);

// A controller that reports state.range(0) distinct task names, each twice: every lookup of an
// existing name and every addition. The cost per name stays flat as the table grows.
void BM_TaskLookup_DistinctNames(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < names; ++i) keys.push_back("task-" + std::to_string(i * 7919));
  for (auto _ : state) {
    kro::StatusState status;
    for (const auto& key : keys) status.FindOrAddTask(key).state = "1";
    for (const auto& key : keys) benchmark::DoNotOptimize(status.FindOrAddTask(key).state.data());
  }
  state.SetItemsProcessed(state.iterations() * names * 2);
}
BENCHMARK(BM_TaskLookup_DistinctNames)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  return -1;
}

// A controller that answers every command with a reply of a name nobody waits for, 22 KB each:
// 20,000 of them once took the process from 49 to 495 MiB. The reply table keeps only the
// newest 1024 records, so the growth stops at about 1024 times the reply size.
void BM_ReplyTable_UnknownNames(benchmark::State& state) {
  const std::string body(22 * 1024, 'x');
  std::uint64_t strays = 0;
  kro::bench::MiniController responder([&](int fd, const std::string& payload) {
    if (payload.compare(0, 12, "GetVeskInfo|") == 0) return kro::bench::WriteAll(fd, responder.settingReply(payload));
    return kro::bench::WriteAll(fd, kro::Frame("Stray" + std::to_string(strays++) + "|" + body));
  });
  if (KRO_SockConnect("127.0.0.1", responder.port().c_str(), 0) != KRO_OK) {
    state.SkipWithError("connect failed");
    return;
  }
  const int replies = static_cast<int>(state.range(0));
  long before = 0, after = 0;
  for (auto _ : state) {
    before = RssKb();
    char reply[64];
    uint32_t length = 0;
    for (int i = 0; i < replies; ++i) {
      if (KRO_Command("?1", reply, &length) != KRO_E_COMMUNICATION) {
        state.SkipWithError("a stray reply answered a command");
        break;
      }
    }
    after = RssKb();
  }
  KRO_SockDisconnect();
  state.counters["rss_growth_MiB"] = static_cast<double>(after - before) / 1024.0;
  state.SetItemsProcessed(state.iterations() * replies);
}
BENCHMARK(BM_ReplyTable_UnknownNames)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
