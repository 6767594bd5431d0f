// What kro-view costs the host's own work on a controller: the round trip of a host's commands
// on a link handle of its own, with no view running and with a kro-view that samples 8 axes at
// 200 Hz on the same controller and sends them to a page (a WebSocket reader here), in
// alternating rounds; and kro-view's own CPU time (wait4's rusage) over its lifetime.
//
//   taskset -c 14 build-bench/tools/kro-view/kro_view_bench [ROUNDS] [COMMANDS]    (default 5 rounds of 150000 commands)
//
// Everything it starts inherits the one core, so the view's work competes with the host's
// directly. Exit status 0 when the median round trip with the view is at most 5% above the
// one without.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  Clock::time_point started;
};

// Starts `argv` with its standard output on a pipe, and reads lines until one matches
// `pattern`; returns its first group.
Child Start(std::vector<std::string> argv, const std::regex& pattern, std::string& found) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(1);
  Child child;
  child.started = Clock::now();
  child.pid = fork();
  if (child.pid == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::vector<char*> args;
    for (auto& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  child.out = fdopen(pipeEnds[0], "r");
  char line[1024];
  while (std::fgets(line, sizeof line, child.out)) {
    std::cmatch match;
    if (std::regex_search(line, match, pattern)) {
      found = match[1];
      return child;
    }
  }
  std::fprintf(stderr, "%s did not start\n", argv[0].c_str());
  std::exit(1);
}

// Ends the child and returns its CPU time in seconds and its lifetime.
std::pair<double, double> Stop(Child& child) {
  kill(child.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  const double lifetime = std::chrono::duration<double>(Clock::now() - child.started).count();
  std::fclose(child.out);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), lifetime};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The host's own commands: a setting the controller answers, one exchange each.
double MedianRoundTripUs(KRO_Link* link, int commands) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(commands));
  char value[256];
  for (int i = 0; i < commands; ++i) {
    std::uint32_t length = 0;
    const auto start = Clock::now();
    const std::uint32_t code = KRO_LinkGetCtrInfoSized(link, 0, 0, value, sizeof value, &length);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (code != KRO_OK) {
      std::fprintf(stderr, "the host's command failed: 0x%08X\n", code);
      std::exit(1);
    }
  }
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int commands = argc > 2 ? std::atoi(argv[2]) : 150000;
  const auto store = std::filesystem::temp_directory_path() / ("kro-view-bench-" + std::to_string(getpid()));
  std::string simPort;
  Child sim = Start({KRO_VIEW_BENCH_SIM, "--port", "0", "--axes", "8", "--store", store.string()},
                    std::regex("command=([0-9]+)"), simPort);

  KRO_Link* link = nullptr;
  KRO_LinkCreate(nullptr, &link);
  if (KRO_LinkSockConnect(link, "127.0.0.1", simPort.c_str(), 0) != KRO_OK) return 1;
  MedianRoundTripUs(link, commands / 4);  // warm-up

  std::vector<double> ratios;
  std::printf("%-6s %14s %14s %7s %10s %12s\n", "round", "without us", "with view us", "ratio", "view CPU", "samples/s");
  for (int round = 1; round <= rounds; ++round) {
    const double without = MedianRoundTripUs(link, commands);

    std::string viewPort;
    Child view = Start({KRO_VIEW_BENCH_VIEW, "-H", "127.0.0.1:" + simPort, "--listen", "127.0.0.1:0", "--axes",
                        "0,1,2,3,4,5,6,7", "--rate", "200"},
                       std::regex("on port ([0-9]+)"), viewPort);
    // A page: reads every message, counting the sample rows.
    std::atomic<long> rows{0};
    std::atomic<bool> reading{true};
    std::atomic<bool> sampling{false};
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    boost::asio::ip::tcp::resolver resolver(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", viewPort));
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + viewPort);
    }));
    ws.handshake("127.0.0.1:" + viewPort, "/ws");
    std::thread reader([&] {
      beast::flat_buffer buffer;
      beast::error_code error;
      while (reading) {
        ws.read(buffer, error);
        if (error) break;
        const std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        // Each row of a samples message opens with "[" after "[" or ",": count the row starts.
        for (std::size_t at = text.find("\"rows\":[["); at != std::string::npos; at = text.find("\"rows\":[[", at + 1)) {
          sampling = true;
          std::size_t end = text.find("]]", at);
          rows += static_cast<long>(std::count(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(end), '[') - 1);
        }
      }
    });
    while (!sampling) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long rowsBefore = rows;
    const auto measured = Clock::now();
    const double with = MedianRoundTripUs(link, commands);
    const double window = std::chrono::duration<double>(Clock::now() - measured).count();
    const long rowsDuring = rows - rowsBefore;
    reading = false;
    const auto [cpu, lifetime] = Stop(view);
    reader.join();

    ratios.push_back(with / without);
    std::printf("%-6d %14.1f %14.1f %7.3f %9.1f%% %12.0f\n", round, without, with, with / without,
                100 * cpu / lifetime, rowsDuring / window);
  }
  KRO_LinkDestroy(link);
  Stop(sim);
  std::filesystem::remove_all(store);
  const double ratio = Median(ratios);
  std::printf("median ratio %.3f (goal: at most 1.05)\n", ratio);
  return ratio <= 1.05 ? 0 : 1;
}
