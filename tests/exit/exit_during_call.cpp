// A host that ends its process with exit() while calls of the library are still blocked on
// other threads, as a program does that quits while its controller is slow to answer. The
// process must end with the status the host gave, with no crash and, under the sanitizers, no
// report: the library's state may not be torn down under the calls still using it.
//
//   kro_exit_during_call command   a command waits for a reply that never comes, the listener
//                                  waits for messages, and a connect waits for a liveness probe
//                                  that is never answered
//   kro_exit_during_call connect   a connect waits for a greeting that never comes
//
// Exits 0 on the way that is tested; 2 when the calls could not be brought to where they block.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "fake_controller.h"
#include "kro.h"

namespace {

using kro::testing::FakeController;

// Polls `reached` until it holds, for at most 5 s.
bool Reached(const std::function<bool()>& reached) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!reached()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

[[noreturn]] void SetUpFailed(const char* what) {
  std::fprintf(stderr, "kro_exit_during_call: %s\n", what);
  std::_Exit(2);
}

// Kept for the whole process, as the calls blocked on it are: exit() does not end them.
FakeController* controller = nullptr;

void CommandBlocked() {
  FakeController::Options options;
  options.answerProbes = false;
  controller = new FakeController(options);
  FakeController& fake = *controller;
  fake.silent("Compile");
  if (KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0) != KRO_OK) SetUpFailed("no link");
  const std::string port = fake.port();
  std::thread([] { KRO_RtCompile("main"); }).detach();
  if (!fake.waitForCommands(5)) SetUpFailed("the command was not sent");
  // The link is up, so this connect first probes it, and waits up to 10 s for the answer.
  std::thread([port] { KRO_SockConnect("127.0.0.1", port.c_str(), 0); }).detach();
  if (!Reached([&] { return fake.probes() >= 1; })) SetUpFailed("the connect did not probe");
}

void ConnectBlocked() {
  FakeController::Options options;
  options.greet = false;
  controller = new FakeController(options);
  FakeController& fake = *controller;
  const std::string port = fake.port();
  std::thread([port] { KRO_SockConnect("127.0.0.1", port.c_str(), 0); }).detach();
  if (!Reached([&] { return fake.commandConnections() >= 1; })) SetUpFailed("the connect did not reach the controller");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "command") {
    CommandBlocked();
  } else if (mode == "connect") {
    ConnectBlocked();
  } else {
    std::fprintf(stderr, "usage: kro_exit_during_call command|connect\n");
    return 2;
  }
  std::exit(0);
}
