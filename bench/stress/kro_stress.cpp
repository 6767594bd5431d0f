// Stress and soak of the library against an in-process simulator, through the public API only.
//
//   kro_stress [--threads N] [--commands M] [--churn-ms T] [--cycles K] [--rss-slack-kb S]
//
// Three phases, each reported with the process's threads, open descriptors and resident memory:
//
//   1. mixed:  N host threads issue M mixed commands each (free-command arithmetic, global
//              variables written and read back, a setting, a task's state) while a program
//              prints on the controller, so the listener handles pushed output all along and
//              one more thread takes the gathered messages away. Every answer is checked: a
//              wrong value is counted, and one wrong result fails the run.
//   2. churn:  for T ms, N threads command while one thread connects and disconnects. Commands
//              may then fail with the codes of a link that is down or being replaced, never
//              with a wrong value.
//   3. cycles: K connect / command / disconnect cycles. Threads and descriptors must be the same
//              at the end as after the first cycles, and resident memory must stay within S KB.
//
// Exits 0 when every answer was right and nothing drifted, 1 otherwise, 2 on bad arguments.
// The default is the small run ctest makes (also under ThreadSanitizer); the full soak is
//   kro_stress --threads 16 --commands 10000 --churn-ms 10000 --cycles 10000
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"
#include "kro_sim/simulator.h"

// Under a sanitizer, freed memory is held back on purpose (ASan's quarantine, TSan's shadow),
// so resident memory says nothing about the library: it is shown but not judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRO_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KRO_STRESS_SANITIZED 1
#endif
#endif
#ifndef KRO_STRESS_SANITIZED
#define KRO_STRESS_SANITIZED 0
#endif

namespace {

// A setting the controller answers and never changes: its firmware version.
constexpr int32_t kFirmwareItem = 1;

struct Options {
  int threads = 4;
  int commands = 300;
  int churnMs = 1000;
  int cycles = 60;
  long rssSlackKb = 1024;
};

struct Usage {
  long threads = 0;
  long descriptors = 0;
  long rssKb = 0;
};

long StatusField(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return -1;
}

long OpenDescriptors() {
  long n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;  // the directory stream's own descriptor
}

Usage Measure() { return Usage{StatusField("Threads:"), OpenDescriptors(), StatusField("VmRSS:")}; }

void Report(const char* when, const Usage& u) {
  std::printf("%-18s threads %ld, descriptors %ld, rss %ld KB\n", when, u.threads, u.descriptors, u.rssKb);
  std::fflush(stdout);
}

// The child's life: a simulator on ephemeral ports, its command port written to `ready`, served
// until `hold` is closed by the parent (or the parent dies).
[[noreturn]] void ServeUntilReleased(const std::string& store, int ready, int hold) {
  int code = 0;
  try {
    kro::sim::SimulatorOptions options;
    options.storeDirectory = store;
    kro::sim::Simulator simulator(options);
    simulator.start();
    const std::uint16_t port = simulator.commandPort();
    if (::write(ready, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) code = 3;
    char byte;
    while (code == 0 && ::read(hold, &byte, 1) > 0) {
    }
    simulator.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kro_stress: simulator: %s\n", e.what());
    code = 3;
  }
  std::_Exit(code);
}

// Diagnostics go to a handler that drops them: the run measures the library, not the terminal.
void KRO_CALL Discard(void*, const char*, uint32_t) {}

class Run {
 public:
  // The simulator runs in a child process of its own, so that the threads and descriptors
  // counted here are the library's and this program's alone.
  explicit Run(const Options& options) : options_(options) {
    root_ = std::filesystem::temp_directory_path() / ("kro-stress-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "pc");
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
    simulator_ = ::fork();
    if (simulator_ < 0) throw std::runtime_error("fork");
    if (simulator_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      ServeUntilReleased((root_ / "flash").string(), ready[1], hold[0]);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::uint16_t port = 0;
    const bool started = ::read(ready[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
    ::close(ready[0]);
    if (!started) throw std::runtime_error("the simulator did not start");
    port_ = std::to_string(port);
  }
  ~Run() {
    KRO_SockDisconnect();
    ::close(hold_);  // the child's cue to stop
    int status = 0;
    ::waitpid(simulator_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  bool connect() { return KRO_SockConnect("127.0.0.1", port_.c_str(), 0) == KRO_OK; }

  // A program that prints a numbered line every millisecond until it is stopped.
  bool startPrinter() {
    std::ofstream(root_ / "pc" / "printer.bas") << "n = 0\nWHILE 1\n  n = n + 1\n  PRINT \"tick \"; n\n  WAIT 1\nWEND\n";
    const std::string pc = (root_ / "pc").string();
    return KRO_FileDownload(pc.c_str(), "printer.bas") == KRO_OK && KRO_RtCompile("printer") == KRO_OK &&
           KRO_RtRun("printer") == KRO_OK;
  }

  // What one host thread knows: its number, the values it wrote whose write did not return
  // KRO_OK (the controller may still apply such a write late, from a connection the library
  // has already given up), and what its last wrong answer was.
  struct Worker {
    int t = 0;
    std::vector<double> unconfirmed;
    std::string wrong;
  };

  // One command of kind `i % 4`; false when it returned KRO_OK with a wrong value (described in
  // worker.wrong). `code` receives its result code.
  bool command(Worker& worker, int i, uint32_t& code) {
    char reply[256];
    uint32_t length = 0;
    const int t = worker.t;
    switch (i % 4) {
      case 0: {  // arithmetic the controller does: the answer names the operands
        const long a = t * 100003L + i, b = i % 977;
        const std::string text = "?" + std::to_string(a) + " + " + std::to_string(b);
        code = KRO_Command(text.c_str(), reply, &length);
        if (code != KRO_OK || std::string(reply, length) == std::to_string(a + b)) return true;
        worker.wrong = text + " answered " + std::string(reply, length);
        return false;
      }
      case 1: {  // a global variable of this thread's own, written and read back
        const double written = t * 1.0e6 + i + 0.25;
        const uint32_t index = 100 + static_cast<uint32_t>(t);
        code = KRO_CtrlSetGlobalVars(0, index, 1, &written);
        if (code != KRO_OK) {
          worker.unconfirmed.push_back(written);
          return true;
        }
        double read = -1;
        code = KRO_CtrlGetGlobalVars(0, static_cast<int32_t>(index), 1, &read);
        if (code != KRO_OK || read == written) return true;
        for (const double late : worker.unconfirmed)
          if (read == late) return true;
        worker.wrong = "VR(" + std::to_string(index) + ") written " + std::to_string(written) + ", read " +
                       std::to_string(read);
        return false;
      }
      case 2: {  // a setting that never changes
        code = KRO_GetCtrInfo(kFirmwareItem, 0, reply, &length);
        if (code != KRO_OK || version_.empty() || std::string(reply, length) == version_) return true;
        worker.wrong = "the firmware item answered " + std::string(reply, length);
        return false;
      }
      default: {  // the printing task's state, from the listener's table
        code = KRO_GetPrgInfo("printer", 3, reply, &length);
        if (code != KRO_OK || (length > 0 && length < sizeof reply)) return true;
        worker.wrong = "a task state of length " + std::to_string(length);
        return false;
      }
    }
  }

  void readVersion() {
    char reply[256];
    uint32_t length = 0;
    if (KRO_GetCtrInfo(kFirmwareItem, 0, reply, &length) == KRO_OK) version_.assign(reply, length);
  }

  const Options& options() const { return options_; }

 private:
  Options options_;
  std::filesystem::path root_;
  pid_t simulator_ = -1;
  int hold_ = -1;
  std::string port_;
  std::string version_;
};

// Codes a command may return while another thread takes the link down or builds a new one.
bool LinkChangeCode(uint32_t code) {
  return code == KRO_E_NOT_CONNECTED || code == KRO_E_COMMUNICATION || code == KRO_E_SEND_LOCK_BUSY ||
         code == KRO_E_LINK_DOWN;
}

bool Mixed(Run& run) {
  const Options& o = run.options();
  if (!run.connect() || !run.startPrinter()) {
    std::printf("mixed: cannot connect or start the printing program\n");
    return false;
  }
  run.readVersion();
  std::atomic<long> wrong{0}, failed{0}, taken{0};
  std::atomic<bool> done{false};
  // Takes the gathered output away, as a host would, so that it does not pile up.
  std::thread reader([&] {
    std::vector<char> buffer(1 << 20);
    while (!done) {
      uint32_t length = 0;
      if (KRO_GetPrgInfo("printer", 2, buffer.data(), &length) == KRO_OK) taken += length;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> hosts;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < o.threads; ++t) {
    hosts.emplace_back([&, t] {
      Run::Worker worker;
      worker.t = t;
      for (int i = 0; i < o.commands; ++i) {
        uint32_t code = 0;
        if (!run.command(worker, i, code)) {
          ++wrong;
          std::printf("mixed: wrong result: %s\n", worker.wrong.c_str());
        }
        if (code != KRO_OK) ++failed;
      }
    });
  }
  for (auto& h : hosts) h.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  reader.join();
  KRO_RtStop("printer");
  KRO_SockDisconnect();
  const long total = static_cast<long>(o.threads) * o.commands;
  std::printf("mixed: %d threads x %d commands = %ld in %.2f s (%.0f/s): %ld wrong, %ld failed; %ld output bytes taken\n",
              o.threads, o.commands, total, seconds, total / seconds, wrong.load(), failed.load(), taken.load());
  // On a steady link every command succeeds.
  return wrong == 0 && failed == 0 && taken > 0;
}

bool Churn(Run& run) {
  const Options& o = run.options();
  std::atomic<bool> done{false};
  std::atomic<long> wrong{0}, ok{0}, down{0}, other{0}, connects{0};
  if (!run.connect()) return false;
  std::vector<std::thread> hosts;
  for (int t = 0; t < o.threads; ++t) {
    hosts.emplace_back([&, t] {
      Run::Worker worker;
      worker.t = t;
      for (int i = 0; !done; ++i) {
        uint32_t code = 0;
        if (!run.command(worker, i, code)) {
          ++wrong;
          std::printf("churn: wrong result: %s\n", worker.wrong.c_str());
        }
        if (code == KRO_OK) {
          ++ok;
        } else if (LinkChangeCode(code)) {
          ++down;
        } else if (++other <= 10) {
          std::printf("churn: unexpected code 0x%08x\n", code);
        }
      }
    });
  }
  std::thread churner([&] {
    while (!done) {
      KRO_SockDisconnect();
      if (run.connect()) ++connects;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(o.churnMs));
  done = true;
  churner.join();
  for (auto& h : hosts) h.join();
  KRO_SockDisconnect();
  std::printf("churn: %ld connects while %d threads commanded: %ld ok, %ld refused by the link change, %ld wrong, %ld other\n",
              connects.load(), o.threads, ok.load(), down.load(), wrong.load(), other.load());
  return wrong == 0 && other == 0 && connects > 0 && ok > 0;
}

// The usage once the listener of the link just closed has ended: up to a second for the
// thread count to come back to `threads`.
Usage Settled(long threads) {
  Usage u = Measure();
  for (int i = 0; i < 100 && u.threads != threads; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    u = Measure();
  }
  return u;
}

bool Cycles(Run& run, long threads, Usage& before, Usage& after) {
  const Options& o = run.options();
  // The first cycles settle what is made once (event loops, the allocator's arenas); the rest
  // must leave no trace.
  const int settle = o.cycles < 20 ? 1 : 10;
  long failures = 0;
  for (int k = 0; k < o.cycles; ++k) {
    if (k == settle) before = Settled(threads);
    uint32_t code = 0;
    Run::Worker worker;
    if (!run.connect() || !run.command(worker, k, code) || code != KRO_OK) ++failures;
    if (KRO_SockDisconnect() != KRO_OK) ++failures;
  }
  after = Settled(threads);
  std::printf("cycles: %d connect/command/disconnect cycles, %ld failed\n", o.cycles, failures);
  return failures == 0;
}

bool ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value < 0) return false;
    if (flag == "--threads") {
      o.threads = static_cast<int>(value);
    } else if (flag == "--commands") {
      o.commands = static_cast<int>(value);
    } else if (flag == "--churn-ms") {
      o.churnMs = static_cast<int>(value);
    } else if (flag == "--cycles") {
      o.cycles = static_cast<int>(value);
    } else if (flag == "--rss-slack-kb") {
      o.rssSlackKb = value;
    } else {
      return false;
    }
  }
  return o.threads > 0 && o.cycles > 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kro_stress [--threads N] [--commands M] [--churn-ms T] [--cycles K] [--rss-slack-kb S]\n");
    return 2;
  }
  KRO_SetDiagnosticHandler(&Discard, nullptr);
  try {
    Run run(options);
    const Usage start = Measure();
    Report("start", start);
    const bool mixed = Mixed(run);
    Report("after mixed", Measure());
    const bool churn = Churn(run);
    Report("after churn", Measure());
    Usage before, after;
    const bool cycles = Cycles(run, start.threads, before, after);
    Report("cycles settled", before);
    Report("end", after);
    const long grown = after.rssKb - before.rssKb;
    const bool flat = after.threads == before.threads && after.descriptors == before.descriptors &&
                      (KRO_STRESS_SANITIZED || grown <= options.rssSlackKb);
    std::printf("drift over the cycles: threads %+ld, descriptors %+ld, rss %+ld KB (%s %ld KB)\n",
                after.threads - before.threads, after.descriptors - before.descriptors, grown,
                KRO_STRESS_SANITIZED ? "not judged under a sanitizer; allowed otherwise" : "allowed",
                options.rssSlackKb);
    const bool passed = mixed && churn && cycles && flat;
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kro_stress: %s\n", e.what());
    return 1;
  }
}
