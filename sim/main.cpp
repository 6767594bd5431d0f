// kro-sim: runs a simulated controller until SIGINT or SIGTERM. See docs/simulator.md.
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "kro_sim/simulator.h"

namespace {

const char* const kUsage =
    "usage: kro-sim [options]\n"
    "  --store DIR            the controller's flash (default ./kro-sim-store, created when missing)\n"
    "  --port N               command port (default 0: any free port)\n"
    "  --data1-port N         data channel 1 port (default 0: any free port)\n"
    "  --data2-port N         data channel 2 port (default 0: any free port)\n"
    "  --bind ADDRESS         numeric address to listen on (default 127.0.0.1)\n"
    "  --password-digest HEX  the lock password's MD5 digest, 32 hexadecimal digits\n"
    "  --locked               start locked (needs --password-digest)\n"
    "  --axes N               number of axes (default 8)\n"
    "  --reply-delay-ms N     fault: wait N ms before every command answer\n"
    "  --drop-after N         fault: close the command connection after N commands\n"
    "  --silent-probe         fault: never answer the liveness probe\n"
    "  --garbage-reply N      fault: answer the N-th command of a connection with a bad header\n";

bool Number(std::string_view text, long long low, long long high, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  kro::sim::SimulatorOptions options;
  options.storeDirectory = "kro-sim-store";
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const char* text = nullptr;
    auto value = [&] {
      if (i + 1 >= argc) return false;
      text = argv[++i];
      return true;
    };
    long long n = 0;
    auto number = [&](long long low, long long high) { return value() && Number(text, low, high, n); };
    bool ok = true;
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (flag == "--store") {
      if ((ok = value())) options.storeDirectory = text;
    } else if (flag == "--bind") {
      if ((ok = value())) options.bindAddress = text;
    } else if (flag == "--password-digest") {
      if ((ok = value())) options.passwordDigest = text;
    } else if (flag == "--locked") {
      options.locked = true;
    } else if (flag == "--silent-probe") {
      options.faults.silentProbe = true;
    } else if (flag == "--port") {
      if ((ok = number(0, 65535))) options.commandPort = static_cast<std::uint16_t>(n);
    } else if (flag == "--data1-port") {
      if ((ok = number(0, 65535))) options.data1Port = static_cast<std::uint16_t>(n);
    } else if (flag == "--data2-port") {
      if ((ok = number(0, 65535))) options.data2Port = static_cast<std::uint16_t>(n);
    } else if (flag == "--axes") {
      if ((ok = number(1, 256))) options.axisCount = static_cast<int>(n);
    } else if (flag == "--reply-delay-ms") {
      if ((ok = number(0, 600000))) options.faults.replyDelayMs = static_cast<int>(n);
    } else if (flag == "--drop-after") {
      if ((ok = number(0, 1000000000))) options.faults.dropAfterCommands = static_cast<int>(n);
    } else if (flag == "--garbage-reply") {
      if ((ok = number(0, 1000000000))) options.faults.garbageReplyAt = static_cast<int>(n);
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "kro-sim: bad argument: " << flag << "\n" << kUsage;
      return 2;
    }
  }

  // SIGINT and SIGTERM are taken by sigwait below, so every thread must have them blocked
  // before the simulator starts its own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    kro::sim::Simulator simulator(options);
    simulator.start();
    std::cout << "kro-sim listening on " << options.bindAddress << " command=" << simulator.commandPort()
              << " data1=" << simulator.data1Port() << " data2=" << simulator.data2Port()
              << " store=" << simulator.storeDirectory() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    simulator.stop();
  } catch (const std::exception& error) {
    std::cerr << "kro-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
