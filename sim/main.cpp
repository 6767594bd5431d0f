// kro-sim: runs a simulated controller until SIGINT or SIGTERM. See docs/simulator.md.
#include <signal.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "files/md5.h"
#include "kro.h"
#include "kro_sim/simulator.h"

namespace {

#if defined(_WIN32)
// Set by Ctrl+C, Ctrl+Break or the console closing; the main thread waits for it.
HANDLE stopRequested = nullptr;

// Windows runs this on a thread of its own, so it does no more than wake the main thread.
// Returning TRUE marks Ctrl+C as handled; otherwise the default handler would end the process
// before the simulator is stopped.
BOOL WINAPI OnConsoleStop(DWORD) {
  SetEvent(stopRequested);
  return TRUE;
}
#endif

// Printed to standard output for --help and to standard error after a bad argument. The accepted
// number ranges stand in main, so a changed option needs both places kept in step.
const char* const kUsage =
    "usage: kro-sim [options]\n"
    "  --store DIR            the controller's flash (default ./kro-sim-store, created when missing)\n"
    "  --port N               command port (default 0: any free port)\n"
    "  --data1-port N         data channel 1 port (default 0: any free port)\n"
    "  --data2-port N         data channel 2 port (default 0: any free port)\n"
    "  --bind ADDRESS         numeric address to listen on (default 127.0.0.1)\n"
    "  --password-file PATH   the lock password: the first line of the file (unlocked at start)\n"
    "  --password-digest HEX  the same as its MD5 digest, 32 hexadecimal digits\n"
    "  --locked               start locked (needs a password)\n"
    "  --axes N               number of axes (default 8)\n"
    "  --key-file PATH        the key of encrypted programs: the first line of the file\n"
    "  --key TEXT             the same, given here (visible to every user: for tests only)\n"
    "  --reply-delay-ms N     fault: wait N ms before every command answer\n"
    "  --drop-after N         fault: close the command connection after N commands\n"
    "  --silent-probe         fault: never answer the liveness probe\n"
    "  --garbage-reply N      fault: answer the N-th command of a connection with a bad header\n"
    "  -h, --help             show this help\n"
    "  -V, --version          print the version\n"
    "\n"
    "Without a password, the first lock sets one. Signals: SIGINT or SIGTERM stop the\n"
    "simulator; SIGUSR1 forgets the password and unlocks (the way out of a lock whose\n"
    "password is lost). See docs/simulator.md.\n";

// Accepts `text` only when all of it is one decimal number from `low` to `high`. An empty text, a
// leading blank or plus sign, and a number too big for long long all fail. `value` may have been
// written even when the answer is false: "12x" leaves 12 there.
bool Number(std::string_view text, long long low, long long high, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// The first line of the key file, without its line end. False, with `problem` told, when the
// file cannot be read.
bool ReadKeyFile(const char* path, std::string& key, std::string& problem) {
  // Binary mode keeps the bytes as they are, which is why a carriage return is taken off by hand
  // below.
  std::ifstream in(path, std::ios::binary);
  if (!in || !std::getline(in, key)) {
    // An empty file ends here too, since getline then has nothing to extract and fails.
    problem = std::string("cannot read the key file ") + path;
    return false;
  }
  if (!key.empty() && key.back() == '\r') key.pop_back();
  // An empty key in the options means no key at all, so an empty line is refused here instead of
  // quietly starting without one.
  if (key.empty()) {
    problem = std::string("the key file ") + path + " begins with an empty line";
    return false;
  }
  // A key others can read is no secret; it still works, as it does on the controller.
  struct stat status {};
  // Mode 0640 gives the warning, 0600 does not. If stat fails, only the warning is lost: the key
  // has already been read.
  if (::stat(path, &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    std::cerr << "kro-sim: warning: the key file " << path << " can be read by other users (chmod 600 it)\n";
  }
  return true;
}

// The lock password from the first line of `path`, as its digest: the simulator stores
// nothing else. False, with `problem` told, when the file cannot be read.
bool ReadPasswordFile(const char* path, std::string& digest, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  std::string password;
  if (!in || !std::getline(in, password)) {
    problem = std::string("cannot read the password file ") + path;
    return false;
  }
  // A file with Windows line ends must give the same digest as one without. An empty line yields
  // the digest of an empty password, not an empty digest, which would mean no password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  kro::Md5 md5;
  md5.update(password.data(), password.size());
  digest = md5.hexDigest();
  return true;
}

}  // namespace

// Reads the options, then the files they name, and prepares the stop signals before the simulator
// starts. It then waits for a stop request. The exit status is 2 for a bad argument, 1 when a file
// or the simulator fails, and 0 after a normal stop, --help or --version.
int main(int argc, char** argv) {
  kro::sim::SimulatorOptions options;
  options.storeDirectory = "kro-sim-store";
  const char* keyFile = nullptr;
  const char* passwordFile = nullptr;
  // Shared by --key and --key-file, so whichever comes second is refused, as is a repeat of
  // either.
  bool keyGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const char* text = nullptr;
    // Takes the next argument as the option's value and moves `i` past it, so the loop does not
    // read it as a flag. It fails when the option is the last argument. `text` points into argv
    // and stays valid for all of main.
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
    } else if (flag == "--version" || flag == "-V") {
      // The simulator shares the library's version: both come from this project.
      std::cout << "kro-sim " << KRO_VERSION_STRING << "\n";
      return 0;
    } else if (flag == "--password-file") {
      // Refused once a digest was given; --password-digest makes the opposite check, so the order
      // of the two does not matter. The file itself is read after the loop.
      if ((ok = value() && options.passwordDigest.empty())) passwordFile = text;
    } else if (flag == "--store") {
      if ((ok = value())) options.storeDirectory = text;
    } else if (flag == "--bind") {
      if ((ok = value())) options.bindAddress = text;
    } else if (flag == "--password-digest") {
      if ((ok = value() && passwordFile == nullptr)) options.passwordDigest = text;
    } else if (flag == "--key") {
      if ((ok = value() && !keyGiven)) options.decryptionKey = text;
      keyGiven = true;
    } else if (flag == "--key-file") {
      if ((ok = value() && !keyGiven)) keyFile = text;
      keyGiven = true;
    } else if (flag == "--locked") {
      options.locked = true;
    } else if (flag == "--silent-probe") {
      options.faults.silentProbe = true;
    } else if (flag == "--port") {
      // The range makes the narrowing cast lossless.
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
      // The upper limit still fits a 32-bit int.
      if ((ok = number(0, 1000000000))) options.faults.dropAfterCommands = static_cast<int>(n);
    } else if (flag == "--garbage-reply") {
      if ((ok = number(0, 1000000000))) options.faults.garbageReplyAt = static_cast<int>(n);
    } else {
      ok = false;
    }
    if (!ok) {
      // Names the option, not its value: "--port 99999" is reported as a bad "--port".
      std::cerr << "kro-sim: bad argument: " << flag << "\n" << kUsage;
      return 2;
    }
  }

  // Files are read only after every argument was accepted, so a bad argument is reported before
  // any file is opened.
  if (passwordFile != nullptr) {
    std::string problem;
    if (!ReadPasswordFile(passwordFile, options.passwordDigest, problem)) {
      std::cerr << "kro-sim: " << problem << "\n";
      return 1;
    }
  }
  if (keyFile != nullptr) {
    std::string problem;
    if (!ReadKeyFile(keyFile, options.decryptionKey, problem)) {
      std::cerr << "kro-sim: " << problem << "\n";
      return 1;
    }
  } else if (!options.decryptionKey.empty()) {
    std::cerr << "kro-sim: warning: a key given with --key can be seen by every user of this machine; "
                 "use --key-file\n";
  }

#if defined(_WIN32)
  // Windows has no signals to wait for: the console's Ctrl+C (or closing it) stops the
  // simulator, and there is no SIGUSR1 to forget the password with.
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
#else
  // SIGINT and SIGTERM are taken by sigwait below, so every thread must have them blocked
  // before the simulator starts its own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  // Threads inherit the mask of the thread that creates them, so blocking here covers those
  // started later.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the host has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
#endif

  try {
    kro::sim::Simulator simulator(options);
    simulator.start();
    // The ports are asked of the simulator because an option of 0 is only resolved once it
    // listens. The flush lets a script that reads this line through a pipe see it at once.
    std::cout << "kro-sim listening on " << options.bindAddress << " command=" << simulator.commandPort()
              << " data1=" << simulator.data1Port() << " data2=" << simulator.data2Port()
              << " store=" << simulator.storeDirectory() << std::endl;
#if defined(_WIN32)
    WaitForSingleObject(stopRequested, INFINITE);
#else
    // SIGUSR1 clears the lock and waits again; SIGINT, SIGTERM or a failed sigwait ends the loop.
    // As signals are received here and not in a handler, ordinary calls such as clearLock and
    // stream output are allowed.
    for (int received = 0; sigwait(&stopSignals, &received) == 0 && received == SIGUSR1;) {
      simulator.clearLock();
      std::cerr << "kro-sim: SIGUSR1: the lock password is forgotten and the controller unlocked" << std::endl;
    }
#endif
    simulator.stop();
  } catch (const std::exception& error) {
    // Options refused by the constructor and failures to open the store or to listen both end up
    // here.
    std::cerr << "kro-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
