// Command texts as any client may send them to the simulator: every command word's handler,
// with whatever fields, and the raw bytes some commands read after their frame. The input is
// one command text a line; a command that reads raw bytes takes them from the input after its
// line, and the input ending is the connection closing. Nothing a client sends may bring the
// simulator down, and every command gets the one answer the protocol gives it, or ends the
// connection.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command_handlers.h"
#include "controller.h"
#include "file_store.h"
#include "publisher.h"
#include "socket_io.h"

namespace {

using namespace kro::sim;

// The connection as the handlers see it: replies are counted, raw reads come from the input.
class InputStream : public CommandStream {
 public:
  InputStream(std::string_view input, std::size_t& at) : input_(input), at_(at) {}
  void reply(std::string_view payload) override {
    if (payload.empty()) __builtin_trap();  // a reply frame always names its command
    ++replies;
  }
  void raw(std::string_view) override {}
  void readRaw(std::size_t n, char* into) override {
    if (n > input_.size() - at_) {
      at_ = input_.size();
      throw ConnectionClosed();
    }
    for (std::size_t i = 0; i < n; ++i) into[i] = input_[at_ + i];
    at_ += n;
  }
  int replies = 0;

 private:
  std::string_view input_;
  std::size_t& at_;
};

struct Simulated {
  FileStore store;
  Publisher publisher;  // no outlet: pushes are queued for nobody
  Controller controller;
  CommandHandlers handlers;

  static ControllerOptions Options() {
    ControllerOptions options;
    options.axisCount = 4;
    // No scheduler runs here, so a debugger command must not wait for a task that never stops.
    options.debugReplyLimit = std::chrono::milliseconds(0);
    return options;
  }
  explicit Simulated(const std::string& root)
      : store(root), controller(Options(), store, publisher), handlers(controller, store, publisher) {}
};

Simulated& Instance() {
  static Simulated* simulated = [] {
    char directory[] = "/tmp/kro-fuzz-sim-XXXXXX";
    if (::mkdtemp(directory) == nullptr) std::abort();
    return new Simulated(directory);
  }();
  return *simulated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Simulated& sim = Instance();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ConnectionState connection;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view payload = input.substr(at, end - at);
    at = end + 1 > input.size() ? input.size() : end + 1;
    if (payload.empty()) continue;
    InputStream stream(input, at);
    try {
      sim.handlers.handle(payload, stream, connection);
    } catch (const ConnectionClosed&) {
      return 0;  // the handler read past the end of what the client sent, or gave up on it
    }
    // A text without a name gets no reply (none could be matched to it), a reset none (the
    // host awaits none), the file content command raw bytes alone; every other command one
    // reply frame.
    const std::string_view name = payload.substr(0, payload.find('|'));
    const int expected = name.empty() || name == "ResetCtrl" || name == "LoadFileContext" ? 0 : 1;
    if (stream.replies != expected) __builtin_trap();
  }
  return 0;
}
