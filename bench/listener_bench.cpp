// What the listener costs per pushed message, over a real loopback socket: the messages a
// controller pushes on data channel 1, taken in by a link handle's listener (task table,
// statuses, event, diagnostic line), beside a raw reader that parses the same frames through a
// 256 KiB buffer. Also the task output of a link with no diagnostic sink, whose cost per
// message must not grow with what the task printed before; the task lookup with tens of
// thousands of task names; and the reply table under stray replies.
//
//   taskset -c 12 build-bench/bench/kro_bench --benchmark_filter='Listener|TaskLookup'
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"
#include "link/link_state.h"
#include "loopback.h"
#include "wire/fields.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace {

using namespace kro::bench;
using Clock = std::chrono::steady_clock;

void KRO_CALL Discard(void*, const char*, uint32_t) {}

// Counts down to the closing message and wakes whoever waits for it.
struct EndOfBatch {
  std::mutex lock;
  std::condition_variable seen;
  std::uint64_t batches = 0;
  void done() {
    std::lock_guard<std::mutex> hold(lock);
    ++batches;
    seen.notify_all();
  }
  void waitFor(std::uint64_t batch) {
    std::unique_lock<std::mutex> hold(lock);
    seen.wait(hold, [&] { return batches >= batch; });
  }
};

void KRO_CALL OnEvent(void* user, uint32_t kind, const char*, const char* text, uint32_t) {
  if (kind == KRO_EVENT_CONTROLLER_STATUS && std::strcmp(text, "end") == 0) static_cast<EndOfBatch*>(user)->done();
}

// `messages` frames of the kind a running controller pushes, ended by the status "end".
std::string PushedStream(int messages, bool taskOutput) {
  std::string s;
  for (int i = 0; i < messages; ++i) {
    if (taskOutput)
      s += kro::Frame("TaskMessage|task0|tick " + std::to_string(i) + " at 12.5\n|");
    else if (i % 2 == 0)
      s += kro::Frame("TaskState|task" + std::to_string(i % 8) + "|" + std::to_string(i % 3) + "|");
    else
      s += kro::Frame("CtrlStatus|" + std::to_string(i % 5) + "|");
  }
  return s + kro::Frame("CtrlStatus|end|");
}

// A link handle connected to a minimal controller, with the controller's end of data channel 1
// to push through.
class PushedLink {
 public:
  explicit PushedLink(bool dropLines)
      : responder_([this](int fd, const std::string& payload) {
          if (payload.compare(0, 12, "GetVeskInfo|") == 0) return WriteAll(fd, responder_.settingReply(payload));
          return WriteAll(fd, kro::Frame(payload.substr(0, payload.find('|')) + "|00000000"));
        }) {
    KRO_LinkCreate(nullptr, &link_);  // the defaults
    KRO_LinkSetEventHandler(link_, &OnEvent, &end_);
    if (dropLines) KRO_LinkSetDiagnosticHandler(link_, &Discard, nullptr);
    connected_ = KRO_LinkSockConnect(link_, "127.0.0.1", responder_.port().c_str(), 0);
    if (connected_ == KRO_OK) push_ = responder_.latestConnection(1);
  }
  ~PushedLink() {
    KRO_LinkSockDisconnect(link_);
    KRO_LinkDestroy(link_);
  }
  bool ok() const { return push_ >= 0; }
  std::string why() const { return "connect failed: " + std::to_string(connected_); }
  KRO_Link* link() { return link_; }

  // Pushes `stream` and waits until the listener has handled its last message.
  Clock::duration take(const std::string& stream) {
    const auto start = Clock::now();
    WriteAll(push_, stream);
    end_.waitFor(++batch_);
    return Clock::now() - start;
  }

 private:
  MiniController responder_;
  KRO_Link* link_ = nullptr;
  EndOfBatch end_;
  std::uint64_t batch_ = 0;
  int push_ = -1;
  uint32_t connected_ = 0;
};

// The baseline: a thread reading a loopback socket through a 256 KiB buffer, cutting whole
// frames out of it and finding each one's first three fields, as the listener must.
class RawReader {
 public:
  RawReader() {
    std::uint16_t port = 0;
    const int listener = Listen(port);
    push_ = ConnectTo(port);
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    thread_ = std::thread([this, fd] { read(fd); });
  }
  ~RawReader() {
    ::shutdown(push_, SHUT_RDWR);
    thread_.join();
    ::close(push_);
  }
  Clock::duration take(const std::string& stream) {
    const auto start = Clock::now();
    WriteAll(push_, stream);
    end_.waitFor(++batch_);
    return Clock::now() - start;
  }
  std::uint64_t fieldBytes() const { return fieldBytes_; }

 private:
  void read(int fd) {
    constexpr std::size_t kBuffer = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBuffer]);
    std::size_t begin = 0;
    std::size_t end = 0;
    for (;;) {
      if (begin == end) begin = end = 0;
      if (end == kBuffer) {
        std::memmove(buffer.get(), buffer.get() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      const ssize_t got = ::recv(fd, buffer.get() + end, kBuffer - end, 0);
      if (got <= 0) break;
      end += static_cast<std::size_t>(got);
      while (end - begin >= 8) {
        const std::uint32_t length = kro::ParseHex(std::string_view(buffer.get() + begin, 8));
        const std::size_t size = kro::IsEmptyFrameLength(length) ? 0 : length;
        if (end - begin < 8 + size) break;
        const kro::SplitFields fields(std::string_view(buffer.get() + begin + 8, size), '|');
        fieldBytes_ += fields[0].size() + fields[1].size() + fields[2].size();
        if (fields[0] == "CtrlStatus" && fields[1] == "end") end_.done();
        begin += 8 + size;
      }
    }
    ::close(fd);
  }

  int push_ = -1;
  std::thread thread_;
  EndOfBatch end_;
  std::uint64_t batch_ = 0;
  std::uint64_t fieldBytes_ = 0;
};

constexpr int kMessages = 20000;

// Task states and statuses, the diagnostic lines taken by a handler that drops them; the library
// and the raw reader take the same stream in turn, each iteration.
void BM_Listener_PushedMessages(benchmark::State& state) {
  PushedLink link(true);
  RawReader raw;
  if (!link.ok()) {
    state.SkipWithError(link.why().c_str());
    return;
  }
  const std::string stream = PushedStream(kMessages, false);
  Clock::duration library{};
  Clock::duration baseline{};
  for (auto _ : state) {
    library += link.take(stream);
    baseline += raw.take(stream);
  }
  const double n = static_cast<double>(state.iterations()) * (kMessages + 1);
  const double libraryRate = n / std::chrono::duration<double>(library).count();
  const double rawRate = n / std::chrono::duration<double>(baseline).count();
  state.counters["library_msg_per_s"] = libraryRate;
  state.counters["raw_msg_per_s"] = rawRate;
  state.counters["ratio"] = libraryRate / rawRate;
  benchmark::DoNotOptimize(raw.fieldBytes());
}
BENCHMARK(BM_Listener_PushedMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

// Task output of one task that the host does not read meanwhile, on a handle as it is created
// (no diagnostic sink): the time per message of 20,000 messages against that of 2,000, read
// away after each batch. 1 when a message costs the same whatever the task printed before it.
void BM_Listener_TaskOutputWithoutSink(benchmark::State& state) {
  PushedLink link(false);
  if (!link.ok()) {
    state.SkipWithError(link.why().c_str());
    return;
  }
  const std::string small = PushedStream(kMessages / 10, true);
  const std::string large = PushedStream(kMessages, true);
  std::vector<char> text(4 * 1024 * 1024);
  const auto readAway = [&] {
    uint32_t length = 0;
    KRO_LinkGetPrgInfoSized(link.link(), "task0", 2, text.data(), static_cast<uint32_t>(text.size()), &length);
  };
  Clock::duration perSmall{};
  Clock::duration perLarge{};
  for (auto _ : state) {
    perSmall += link.take(small);
    readAway();
    perLarge += link.take(large);
    readAway();
  }
  const double smallUs = std::chrono::duration<double, std::micro>(perSmall).count() /
                         (static_cast<double>(state.iterations()) * (kMessages / 10 + 1));
  const double largeUs = std::chrono::duration<double, std::micro>(perLarge).count() /
                         (static_cast<double>(state.iterations()) * (kMessages + 1));
  state.counters["us_per_msg_2k"] = smallUs;
  state.counters["us_per_msg_20k"] = largeUs;
  state.counters["ratio"] = largeUs / smallUs;
}
BENCHMARK(BM_Listener_TaskOutputWithoutSink)->UseRealTime()->Unit(benchmark::kMillisecond);

// A controller that reports state.range(0) distinct task names, each twice: every lookup of an
// existing name and every addition. The cost per name stays flat as the table grows.
void BM_TaskLookup_DistinctNames(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < names; ++i) keys.push_back("task-" + std::to_string(i * 7919));
  for (auto _ : state) {
    kro::StatusState status;
    for (const auto& key : keys) status.findOrAddTask(key).state = "1";
    for (const auto& key : keys) benchmark::DoNotOptimize(status.findOrAddTask(key).state.data());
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
