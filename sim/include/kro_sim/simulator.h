// kro-sim: a simulated motion controller that speaks the controller's side of the protocol
// over TCP and runs small BASIC programs (docs/sim-basic.md, docs/simulator.md).
//
// Tests start one in-process on ephemeral ports:
//
//   kro::sim::SimulatorOptions options;
//   options.storeDirectory = dir;          // the controller's flash
//   kro::sim::Simulator sim(options);
//   sim.start();                           // throws std::runtime_error when it cannot listen
//   KRO_SockConnect("127.0.0.1", std::to_string(sim.commandPort()).c_str(), 0);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kro::sim {

// Faults a test can ask for. Counts are per command connection and include the settings a
// host exchanges while it connects.
struct Faults {
  int replyDelayMs = 0;       // wait this long before every answer on the command channel
  int dropAfterCommands = 0;  // close the command connection after answering this many (0: never)
  bool silentProbe = false;   // read liveness probes on data channel 2 but never answer
  int garbageReplyAt = 0;     // answer the n-th command with 8 bytes that are no frame header (0: never)
};

struct SimulatorOptions {
  std::string bindAddress = "127.0.0.1";  // numeric IPv4 or IPv6 address
  std::uint16_t commandPort = 0;          // 0: any free port
  std::uint16_t data1Port = 0;
  std::uint16_t data2Port = 0;
  std::string storeDirectory;             // created when missing; required
  std::string passwordDigest;             // 32 hexadecimal digits, or empty for no password
  bool locked = false;                    // start locked (needs a password digest)
  int axisCount = 8;
  int debugReplyLimitMs = 1000;           // longest wait of a debugger command for the task to stop
  // The key encrypted program sources were sealed with (4 to 256 bytes, no NUL), or empty for
  // none: an encrypted program then does not compile. kro-sim reads it from a file
  // (--key-file), so that it never shows on a command line.
  std::string decryptionKey;
  // Where the simulator logs what a host should hear of (a host dropped for reading its data
  // channel too slowly); standard error when empty.
  std::function<void(const std::string&)> log;
  Faults faults;
};

class Simulator {
 public:
  // Checks the options (std::invalid_argument) but opens nothing yet.
  explicit Simulator(SimulatorOptions options);
  // Stops the simulator if it still runs.
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the store, listens on the three ports and starts serving. Throws
  // std::runtime_error (or std::filesystem::filesystem_error) on failure.
  void start();
  // Closes every connection, ends every task and waits for all threads. Idempotent.
  void stop();
  // Forgets the lock password and unlocks the controller (kro-sim does it on SIGUSR1). A host
  // that is connected still holds the lock flag it read at connect until it connects again.
  void clearLock();

  std::uint16_t commandPort() const;
  std::uint16_t data1Port() const;
  std::uint16_t data2Port() const;
  // The store directory as an absolute path, once started.
  std::string storeDirectory() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kro::sim
