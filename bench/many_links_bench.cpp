// Several controllers from one process: N link handles, one per kro-sim process (each on ports
// of its own), against one link alone in the same run.
//
//  - round trips: one thread per link, each reading a controller setting over and over; the
//    total rate of N links beside the rate of one (goal: at least 0.8 x N, up to the cores).
//    Pinned, link i's thread, its listener and every thread of simulator i share one core
//    (the i-th of the cores the benchmark may use, round the list again past its end), as the
//    exchange benchmarks pin a client beside its responder; unpinned, the scheduler places
//    them, and one link alone then pays for waking idle cores on each exchange;
//  - connect: N handles connected at once, each from a thread of its own, against one handle
//    connecting alone (goal: at most 2x);
//  - idle memory: the heap in use and the resident memory of 32 connected, idle handles minus
//    those of none, per link.
//
//   build-bench/bench/kro_bench --benchmark_filter=ManyLinks
//
// The simulators are started once, on first use, from the kro-sim built beside the benchmark
// (or $KRO_BENCH_SIM), and ended when the benchmark ends; they inherit its CPU affinity.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"

namespace {

constexpr int kMostLinks = 32;
// Setting 0, the controller's model: answered by the controller, a few bytes long.
constexpr std::int32_t kModelItem = 0;

// The CPU time (user and system) process `pid` has used so far, in seconds; 0 when unknown.
double ProcessCpuSeconds(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* stat = std::fopen(path.c_str(), "r");
  if (stat == nullptr) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // The fields after the command's name, which ends with the last ')': utime and stime are the
  // 12th and 13th of them.
  const char* rest = read ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0, system = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return 0;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// kMostLinks simulator processes, each with a store of its own under one temporary directory.
class SimFarm {
 public:
  static SimFarm& Instance() {
    static SimFarm farm;
    return farm;
  }
  bool ready() const { return static_cast<int>(ports_.size()) == kMostLinks; }
  const std::string& error() const { return error_; }
  const std::string& port(int i) const { return ports_[static_cast<std::size_t>(i)]; }

  // The CPU time simulator i has used so far, in seconds.
  double cpuSeconds(int i) const { return ProcessCpuSeconds(pids_[static_cast<std::size_t>(i)]); }

  // Puts every thread of simulator i on the CPUs of `set`; the threads it starts later for its
  // connections take them from its accepting thread.
  void place(int i, const cpu_set_t& set) const {
    const std::string tasks = "/proc/" + std::to_string(pids_[static_cast<std::size_t>(i)]) + "/task";
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) return;
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      ::sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof set, &set);
    }
    ::closedir(directory);
  }

  ~SimFarm() {
    for (const pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    for (const int fd : readyLines_) ::close(fd);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

 private:
  SimFarm() {
    const char* fromEnvironment = std::getenv("KRO_BENCH_SIM");
#ifdef KRO_BENCH_SIM_PROGRAM
    const std::string program = fromEnvironment != nullptr ? fromEnvironment : KRO_BENCH_SIM_PROGRAM;
#else
    const std::string program = fromEnvironment != nullptr ? fromEnvironment : "";
#endif
    if (program.empty()) {
      error_ = "no kro-sim: set KRO_BENCH_SIM";
      return;
    }
    char root[] = "/tmp/kro-bench-sims.XXXXXX";
    if (::mkdtemp(root) == nullptr) {
      error_ = "no temporary directory";
      return;
    }
    root_ = root;
    // All started first, then their ready lines read: they start side by side.
    for (int i = 0; i < kMostLinks; ++i) spawn(program, root_ + "/sim" + std::to_string(i));
    const std::regex command("command=([0-9]+)");
    for (const int fd : readyLines_) {
      std::string line;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
      std::smatch found;
      if (!std::regex_search(line, found, command)) {
        error_ = "kro-sim did not start: '" + line + "'";
        return;
      }
      ports_.push_back(found[1]);
    }
  }

  void spawn(const std::string& program, const std::string& store) {
    int lines[2];
    if (::pipe(lines) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Ends with the benchmark, however the benchmark ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(lines[1], STDOUT_FILENO);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      ::close(lines[0]);
      ::close(lines[1]);
      ::execl(program.c_str(), program.c_str(), "--store", store.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(lines[1]);
    if (pid < 0) {
      ::close(lines[0]);
      return;
    }
    pids_.push_back(pid);
    // Kept open while the simulator runs: one that writes again must not die of a broken pipe.
    readyLines_.push_back(lines[0]);
  }

  std::string root_;
  std::vector<pid_t> pids_;
  std::vector<int> readyLines_;
  std::vector<std::string> ports_;
  std::string error_;
};

// The CPUs the benchmark may use, as it started (taskset narrows them).
const std::vector<int>& AllowedCpus() {
  static const std::vector<int> cpus = [] {
    std::vector<int> list;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) list.push_back(cpu);
    }
    return list;
  }();
  return cpus;
}

cpu_set_t AllCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : AllowedCpus()) CPU_SET(cpu, &set);
  return set;
}

// The core of link i when pinned.
cpu_set_t CoreOf(int i) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const std::vector<int>& cpus = AllowedCpus();
  if (!cpus.empty()) CPU_SET(cpus[static_cast<std::size_t>(i) % cpus.size()], &set);
  return set;
}

void PlaceThisThread(const cpu_set_t& set) { ::sched_setaffinity(0, sizeof set, &set); }

// N threads that each do their part of a task when told, and a timer from the word go to the
// last one done.
class Crew {
 public:
  explicit Crew(int size) {
    for (int i = 0; i < size; ++i) workers_.emplace_back([this, i] { work(i); });
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    go_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Runs `task(i)` on every worker i at once; the time from the start to the last one done.
  std::chrono::duration<double> run(std::function<void(int)> task) {
    std::unique_lock<std::mutex> hold(mutex_);
    task_ = std::move(task);
    pending_ = static_cast<int>(workers_.size());
    ++round_;
    const auto start = std::chrono::steady_clock::now();
    go_.notify_all();
    done_.wait(hold, [&] { return pending_ == 0; });
    return std::chrono::steady_clock::now() - start;
  }

 private:
  void work(int i) {
    std::uint64_t seen = 0;
    for (;;) {
      std::function<void(int)> task;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        go_.wait(hold, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        task = task_;
      }
      task(i);
      std::lock_guard<std::mutex> hold(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable go_, done_;
  std::function<void(int)> task_;
  std::uint64_t round_ = 0;
  int pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::vector<KRO_Link*> CreateLinks(int count) {
  std::vector<KRO_Link*> links;
  for (int i = 0; i < count; ++i) {
    KRO_Link* link = nullptr;
    if (KRO_LinkCreate(nullptr, &link) != KRO_OK) break;
    links.push_back(link);
  }
  return links;
}

void DestroyLinks(std::vector<KRO_Link*>& links) {
  for (KRO_Link* link : links) KRO_LinkDestroy(link);
  links.clear();
}

// Connects link i to simulator i, all at once; false when any of them fails. Pinned, link i's
// listener (started by the thread that connects) and simulator i go to link i's core; else
// both may run anywhere.
bool ConnectAll(const std::vector<KRO_Link*>& links, bool pinned) {
  std::vector<std::uint32_t> codes(links.size(), KRO_OK);
  Crew crew(static_cast<int>(links.size()));
  crew.run([&](int i) {
    const cpu_set_t where = pinned ? CoreOf(i) : AllCpus();
    SimFarm::Instance().place(i, where);
    PlaceThisThread(where);
    codes[static_cast<std::size_t>(i)] =
        KRO_LinkSockConnect(links[static_cast<std::size_t>(i)], "127.0.0.1", SimFarm::Instance().port(i).c_str(), 0);
  });
  for (const std::uint32_t code : codes)
    if (code != KRO_OK) return false;
  return true;
}

bool ReadModel(KRO_Link* link) {
  char value[64];
  std::uint32_t length = 0;
  return KRO_LinkGetCtrInfoSized(link, kModelItem, 0, value, sizeof value, &length) == KRO_OK;
}

// The links of the round-trip run under way: one for each of its threads, connected by its
// Setup before the threads start.
std::vector<KRO_Link*> roundTripLinks;
bool roundTripPinned = false;

void ConnectOnePerThread(const benchmark::State& state, bool pinned) {
  if (!SimFarm::Instance().ready()) return;
  roundTripPinned = pinned;
  roundTripLinks = CreateLinks(state.threads());
  if (static_cast<int>(roundTripLinks.size()) != state.threads() || !ConnectAll(roundTripLinks, pinned))
    DestroyLinks(roundTripLinks);
}
void ConnectPinned(const benchmark::State& state) { ConnectOnePerThread(state, true); }
void ConnectUnpinned(const benchmark::State& state) { ConnectOnePerThread(state, false); }

void DestroyRoundTripLinks(const benchmark::State&) { DestroyLinks(roundTripLinks); }

// One thread per link, each on its own controller: the total rate is items_per_second.
void BM_ManyLinks_RoundTrip(benchmark::State& state) {
  if (!SimFarm::Instance().ready()) {
    state.SkipWithError(SimFarm::Instance().error().c_str());
    return;
  }
  if (roundTripLinks.size() != static_cast<std::size_t>(state.threads())) {
    state.SkipWithError("connect failed");
    return;
  }
  KRO_Link* link = roundTripLinks[static_cast<std::size_t>(state.thread_index())];
  PlaceThisThread(roundTripPinned ? CoreOf(state.thread_index()) : AllCpus());
  for (auto _ : state) {
    if (!ReadModel(link)) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  PlaceThisThread(AllCpus());
}
BENCHMARK(BM_ManyLinks_RoundTrip)
    ->Name("BM_ManyLinks_RoundTrip_Pinned")
    ->Setup(ConnectPinned)
    ->Teardown(DestroyRoundTripLinks)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();
BENCHMARK(BM_ManyLinks_RoundTrip)
    ->Name("BM_ManyLinks_RoundTrip_Unpinned")
    ->Setup(ConnectUnpinned)
    ->Teardown(DestroyRoundTripLinks)
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();

// N connects at once, each handle from its own thread to its own controller: the time from the
// start to the last connected. The disconnects that follow are not timed, nor the pause after
// them: the simulator's thread for a data channel that closed notices it only when it next
// looks (every 100 ms), and until then every push or close in the simulator wakes it too, so
// connects in quick succession would measure the simulator's crowd of dying threads.
// Beside the time: the CPU time that each connect and disconnect cost this process (the
// library, with the kernel's work for its sockets and threads) and its simulator.
constexpr auto kSettle = std::chrono::milliseconds(150);

void BM_ManyLinks_Connect(benchmark::State& state) {
  if (!SimFarm::Instance().ready()) {
    state.SkipWithError(SimFarm::Instance().error().c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  std::vector<KRO_Link*> links = CreateLinks(count);
  if (static_cast<int>(links.size()) != count) {
    DestroyLinks(links);
    state.SkipWithError("no handle");
    return;
  }
  std::vector<std::uint32_t> codes(links.size(), KRO_OK);
  Crew crew(count);
  for (int i = 0; i < count; ++i) SimFarm::Instance().place(i, AllCpus());
  auto simulatorsCpu = [&] {
    double total = 0;
    for (int i = 0; i < count; ++i) total += SimFarm::Instance().cpuSeconds(i);
    return total;
  };
  const double libraryBefore = ProcessCpuSeconds(::getpid());
  const double simulatorsBefore = simulatorsCpu();
  for (auto _ : state) {
    const auto elapsed = crew.run([&](int i) {
      codes[static_cast<std::size_t>(i)] =
          KRO_LinkSockConnect(links[static_cast<std::size_t>(i)], "127.0.0.1", SimFarm::Instance().port(i).c_str(), 0);
    });
    state.SetIterationTime(elapsed.count());
    crew.run([&](int i) { KRO_LinkSockDisconnect(links[static_cast<std::size_t>(i)]); });
    std::this_thread::sleep_for(kSettle);
    if (std::any_of(codes.begin(), codes.end(), [](std::uint32_t code) { return code != KRO_OK; })) {
      state.SkipWithError("connect failed");
      break;
    }
  }
  const double connects = static_cast<double>(state.iterations()) * count;
  state.counters["library_cpu_us"] = (ProcessCpuSeconds(::getpid()) - libraryBefore) / connects * 1e6;
  state.counters["simulator_cpu_us"] = (simulatorsCpu() - simulatorsBefore) / connects * 1e6;
  DestroyLinks(links);
}
BENCHMARK(BM_ManyLinks_Connect)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

std::size_t HeapInUse() {
  const struct mallinfo2 heap = ::mallinfo2();  // every arena, the listener threads' too
  return heap.uordblks + heap.hblkhd;
}

std::size_t Resident() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 32 handles connected and left idle (one setting read on each, so that each is up), minus
// none, per link. Run it alone in a fresh process for the resident figure: what the process
// allocated before (other benchmarks' threads and arenas) is reused and would not show.
void BM_ManyLinks_IdleMemory(benchmark::State& state) {
  if (!SimFarm::Instance().ready()) {
    state.SkipWithError(SimFarm::Instance().error().c_str());
    return;
  }
  for (int i = 0; i < kMostLinks; ++i) SimFarm::Instance().place(i, AllCpus());
  for (auto _ : state) {
    const std::size_t heapBefore = HeapInUse();
    const std::size_t residentBefore = Resident();
    // Connected one after the other from this thread: helper threads would leave stacks and
    // arenas of their own behind, which are no link's.
    std::vector<KRO_Link*> links = CreateLinks(kMostLinks);
    bool up = static_cast<int>(links.size()) == kMostLinks;
    for (std::size_t i = 0; up && i < links.size(); ++i) {
      up = KRO_LinkSockConnect(links[i], "127.0.0.1", SimFarm::Instance().port(static_cast<int>(i)).c_str(), 0) ==
               KRO_OK &&
           ReadModel(links[i]);
    }
    const std::size_t heapAfter = HeapInUse();
    const std::size_t residentAfter = Resident();
    DestroyLinks(links);
    if (!up) {
      state.SkipWithError("connect failed");
      break;
    }
    state.counters["heap_KiB_per_link"] =
        (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / kMostLinks / 1024.0;
    state.counters["rss_KiB_per_link"] =
        (static_cast<double>(residentAfter) - static_cast<double>(residentBefore)) / kMostLinks / 1024.0;
  }
}
BENCHMARK(BM_ManyLinks_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
