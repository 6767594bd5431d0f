// kro-view: a live page of one or more controllers, served to a browser on this machine.
// It names controllers as kroctl does (-H HOST:PORT repeated, --hosts-file, -p,
// --connect-timeout) and uses the library through its public header only.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "arguments.h"
#include "controller.h"
#include "hosts.h"
#include "kro.h"
#include "server.h"

namespace {

using kro::cli::Arguments;
using kro::cli::OptionRule;
using kro::cli::UsageError;

// The parser and the help text both read this one table, so an option added here shows up in both,
// while Run or one of its helpers must still fetch the value. The static local lives until the
// process ends, which keeps the returned reference valid.
const std::vector<OptionRule>& Options() {
  static const std::vector<OptionRule> options = {
      {"host", "HOST[:PORT]", "a controller, host and port; repeatable (default $KROCTL_HOST, 127.0.0.1)", 'H'},
      {"hosts-file", "FILE", "the controllers FILE lists, one HOST[:PORT] a line ('#' comments)"},
      {"port", "PORT", "command port of a controller named without one (default $KROCTL_PORT)", 'p'},
      {"connect-timeout", "SECONDS", "give up a connect after SECONDS (default 10)"},
      {"listen", "ADDRESS:PORT", "where the page is served (default 127.0.0.1:8080; port 0: any free one)"},
      {"allow-control", "", "add compile, run, stop and set-global buttons, guarded by a token"},
      {"axes", "LIST", "axes sampled from the start, such as 0,1 (default 0; the page changes it)"},
      {"globals", "LIST", "globals (VR numbers) read from the start, such as 10,11 (default none)"},
      {"rate", "HZ", "samples a second, 1 to 200 (default 20)"},
      {"files", "DIR", "the page's files (default: installed beside the program)"},
      {"help", "", "show this help", 'h'},
      {"version", "", "print the versions of kro-view and of the library", 'V'},
  };
  return options;
}

void PrintHelp() {
  std::cout << "usage: kro-view [-H HOST:PORT]... [--hosts-file FILE] [-p PORT] [--listen ADDRESS:PORT]\n"
               "                [--allow-control] [--axes LIST] [--globals LIST] [--rate HZ]\n\n"
               "Connects to the controllers and serves a live page of them: connection, status, lock,\n"
               "last error, tasks with their output, a plot of axis positions and a table of globals.\n"
               "Read-only unless --allow-control is given; then control requests need the token in\n"
               "the address kro-view prints. Listening beyond loopback needs an explicit address.\n\n"
               "options:\n";
  for (const OptionRule& option : Options()) {
    // An option without a short name gets four blanks, the width of "-H, ", so that the long names
    // line up.
    std::string left = option.shortName ? std::string("-") + option.shortName + ", " : "    ";
    left += "--" + std::string(option.name) + (option.valueName.empty() ? "" : " " + std::string(option.valueName));
    // Pads the left part to 28 columns and keeps one blank when it is already that wide: "-H,
    // --host HOST[:PORT]" has 22 characters and gets 6 blanks, "    --connect-timeout SECONDS" has
    // 29 and gets 1.
    std::cout << "  " << left << std::string(left.size() < 28 ? 28 - left.size() : 1, ' ') << option.help << "\n";
  }
  std::cout << "\nexample:\n  kro-view -H 127.0.0.1:8001 -H 127.0.0.1:8002 --axes 0,1 --rate 50\n";
}

std::string Getenv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && *value ? value : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  // The first test catches a file that did not open, the second a read that broke off; both are
  // usage errors, so the program exits with 2.
  if (!in || in.bad()) throw UsageError("--hosts-file: cannot read '" + path + "'");
  return content.str();
}

// Collects the controllers in a fixed order, the --host words first and then the entries of the
// hosts file; the place in this list becomes the controller's index in Run. A missing port or a
// duplicate throws UsageError, so a returned list has neither.
std::vector<kro::cli::HostPort> Controllers(const Arguments& arguments) {
  std::vector<kro::cli::HostPort> named;
  for (const std::string& word : arguments.options("host")) named.push_back(kro::cli::ParseHostPort(word, "--host"));
  if (const auto file = arguments.option("hosts-file")) {
    const auto entries = kro::cli::HostsFileEntries(ReadFile(*file));
    if (entries.empty()) throw UsageError("--hosts-file: '" + *file + "' names no controller");
    for (const auto& entry : entries)
      named.push_back(kro::cli::ParseHostPort(entry.text, *file + " line " + std::to_string(entry.line)));
  }
  // The environment is a fallback for when neither option named a controller; it adds nothing to a
  // list that has one.
  if (named.empty()) named.push_back(kro::cli::ParseHostPort(Getenv("KROCTL_HOST", "127.0.0.1"), "KROCTL_HOST"));
  // The port for controllers named without one: --port wins over KROCTL_PORT. It is parsed even
  // when no controller turns out to need it.
  std::string port;
  if (const auto option = arguments.option("port"))
    port = kro::cli::ParsePort(*option, "--port");
  else if (const std::string fromEnvironment = Getenv("KROCTL_PORT", ""); !fromEnvironment.empty())
    port = kro::cli::ParsePort(fromEnvironment, "KROCTL_PORT");
  std::set<std::string> seen;
  for (auto& host : named) {
    if (host.port.empty()) host.port = port;
    if (host.port.empty()) throw UsageError("no port for controller " + host.host + ": give " + host.host +
                                            ":PORT, --port P or set KROCTL_PORT");
    // The duplicate check comes after the port is filled in, so with --port 8001 the words "plc"
    // and "plc:8001" count as the same controller.
    const std::string label = kro::cli::EndpointLabel(host.host, host.port);
    if (!seen.insert(label).second) throw UsageError("controller " + label + " is named twice");
  }
  return named;
}

template <typename T>
std::vector<T> ParseNumbers(const std::string& text, const char* what, std::int64_t high) {
  std::vector<T> numbers;
  std::size_t from = 0;
  while (!text.empty() && from <= text.size()) {
    std::size_t end = text.find(',', from);
    if (end == std::string::npos) end = text.size();
    numbers.push_back(static_cast<T>(kro::cli::ParseInteger(text.substr(from, end - from), what, 0, high)));
    // Steps over the comma. For "0,5" from goes 0, 2, 4 and the loop ends because 4 is past the
    // size of 3. For "0," it reaches 2, which equals the size, so the empty piece after the comma
    // still goes to ParseInteger instead of being dropped.
    from = end + 1;
  }
  return numbers;
}

// The address to serve on: numeric, and one address, since the Host check compares against it.
boost::asio::ip::tcp::endpoint ListenEndpoint(const std::string& text) {
  // "ADDRESS:PORT" or "[ADDRESS]:PORT"; port 0 takes any free one (the chosen one is printed).
  const std::size_t colon = text.rfind(':');
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    throw UsageError("--listen: give ADDRESS:PORT, such as 127.0.0.1:8080");
  std::string host = text.substr(0, colon);
  // make_address takes an IPv6 address without brackets. The size test leaves a bare "[]" as it
  // is, to be refused below as not numeric.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(host, error);
  if (error) throw UsageError("--listen: '" + host + "' is not a numeric address");
  if (address.is_unspecified())
    throw UsageError("--listen: name one address of this machine, not " + host +
                     " (requests must name the address they are sent to)");
  const auto port = kro::cli::ParseInteger(text.substr(colon + 1), "--listen", 0, 65535);
  return {address, static_cast<unsigned short>(port)};
}

// The page's files: beside the program in the build tree, or where the install put them.
std::string PageFiles(const Arguments& arguments) {
  // A directory given by the user is taken without a look inside; LoadPageFiles throws later if a
  // file is missing there.
  if (const auto dir = arguments.option("files")) return *dir;
  char self[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. If the
  // link cannot be read, the search starts from the current directory.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string("./kro-view");
  dir = dir.substr(0, dir.rfind('/'));
  for (const std::string& candidate : {dir + "/kro-view-files", dir + "/../share/kro-view"})
    if (std::ifstream(candidate + "/index.html")) return candidate;
  // Returned even though no index.html was found, so that the error LoadPageFiles throws names a
  // path the user can check.
  return dir + "/../share/kro-view";
}

// Stops every controller at once, each on a thread of its own. A controller whose connect
// waits for its deadline (a peer that never greets) holds its stop until then, since a connect
// in progress cannot be cut short without destroying the handle under its thread; after 2 s
// the process ends without waiting for it, which the library allows while calls still run.
void StopAll(std::vector<std::unique_ptr<kro::view::Controller>>& controllers) {
  // Guards stopped, which the stopper threads raise and the wait below reads.
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t stopped = 0;
  std::vector<std::thread> stoppers;
  // The pointer is copied into the lambda, because the loop variable is gone or refers to the next
  // controller by the time the thread runs. The other captures are references to locals of this
  // function, which is why it must not return while a stopper runs.
  for (auto& controller : controllers)
    stoppers.emplace_back([&, target = controller.get()] {
      target->stop();
      std::lock_guard<std::mutex> lock(mutex);
      ++stopped;
      finished.notify_all();
    });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers stoppers that finished before the wait began, whose notifications would
  // otherwise be missed.
  if (!finished.wait_for(lock, std::chrono::seconds(2), [&] { return stopped == controllers.size(); })) {
    // _Exit runs no destructors and flushes no streams, hence the flush by hand. Returning here
    // instead would destroy threads that are still joinable, which ends in std::terminate.
    std::cout.flush();
    std::_Exit(0);
  }
  lock.unlock();
  // Every stop() has returned by now, so these joins wait just for the threads to wind up.
  for (std::thread& stopper : stoppers) stopper.join();
}

// Settles everything that can fail on bad input first: arguments, page files and the listening
// port are checked before a controller is started, so such an error ends the program with no link
// opened. Help and version are answered ahead of the other checks.
int Run(int argc, char** argv) {
  const Arguments arguments = Arguments::Parse(std::vector<std::string>(argv + 1, argv + argc), Options());
  if (arguments.flag("help")) {
    PrintHelp();
    return 0;
  }
  if (arguments.flag("version")) {
    std::uint32_t major = 0, minor = 0, patch = 0;
    KRO_GetVersion(&major, &minor, &patch);
    std::cout << "kro-view " KRO_VERSION_STRING " (library " << major << "." << minor << "." << patch << ")\n";
    return 0;
  }
  if (arguments.count() != 0) throw UsageError("unexpected argument '" + arguments.at(0) + "'");
  const auto hosts = Controllers(arguments);
  std::uint32_t connectTimeoutMs = 0;
  if (const auto seconds = arguments.option("connect-timeout"))
    connectTimeoutMs = kro::cli::DeadlineMilliseconds(kro::cli::ParseSeconds(*seconds, "--connect-timeout"));
  // WsSession::received in server.cpp applies the same number ranges to what a page asks for, so a
  // change to one belongs in the other too.
  kro::view::SampleRequest initial;
  initial.axes = ParseNumbers<std::uint32_t>(arguments.option("axes").value_or("0"), "--axes", 1023);
  initial.globals = ParseNumbers<std::int32_t>(arguments.option("globals").value_or(""), "--globals", 1 << 20);
  initial.rateHz = static_cast<unsigned>(kro::cli::ParseInteger(arguments.option("rate").value_or("20"), "--rate", 1, 200));
  const auto listen = ListenEndpoint(arguments.option("listen").value_or("127.0.0.1:8080"));
  const bool allowControl = arguments.flag("allow-control");
  auto files = kro::view::LoadPageFiles(PageFiles(arguments));

  // Owns the controllers. The server gets plain pointers to them, which stay valid while this
  // vector grows because the objects themselves do not move.
  std::vector<std::unique_ptr<kro::view::Controller>> controllers;
  std::vector<kro::view::Controller*> pointers;
  for (const auto& host : hosts) {
    controllers.push_back(std::make_unique<kro::view::Controller>(static_cast<int>(controllers.size()), host.host,
                                                                  host.port, connectTimeoutMs));
    pointers.push_back(controllers.back().get());
  }

  // One thread, this one, runs the handlers; the server and its sessions rely on that and use no
  // locks.
  boost::asio::io_context io(1);
  // The constructor binds the port, so a port already in use throws here, before a controller
  // starts.
  kro::view::Server server(io, listen, std::move(files), pointers, allowControl);
  if (!kro::view::IsLoopback(listen.address().to_string()))
    std::cerr << "kro-view: warning: serving on " << listen.address().to_string()
              << ", which other machines can reach: anyone there can read this page"
              << (allowControl ? ", and the control token travels unencrypted" : "") << "\n";
  // The sampling request is set ahead of start(), so that it is in place when the controller's
  // threads begin.
  for (auto& controller : controllers) {
    controller->setSampling(initial);
    controller->start();
  }
  server.start();
  // Printed after the bind, when the real port is known even if port 0 was asked for; endl
  // flushes, so a program reading a pipe sees the address at once.
  std::cout << "kro-view: serving " << controllers.size() << (controllers.size() == 1 ? " controller" : " controllers")
            << " on port " << server.port() << "\n"
            << "kro-view: open " << server.access().url() << std::endl;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Runs on the io thread like the server's other handlers, so stop() races with none of them.
  // io.stop() then makes run() return without waiting for operations still open.
  signals.async_wait([&](const boost::system::error_code&, int) { server.stop(); io.stop(); });
  io.run();
  // Must come before the server and io go out of scope: a job that finishes during the stop posts
  // its answer through both.
  StopAll(controllers);
  return 0;
}

}  // namespace

// Exit codes: 0 after a normal end, 2 for wrong usage with a hint at the help, 1 for other errors,
// such as a missing page file or a port in use.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "kro-view: " << error.what() << " (see 'kro-view --help')\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kro-view: " << error.what() << "\n";
    return 1;
  }
}
