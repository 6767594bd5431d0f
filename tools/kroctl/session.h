// One connection to a controller for one kroctl run, and the way failures of the library
// travel to the one place that reports them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "events.h"
#include "kro.h"
#include "output.h"

namespace kro::cli {

// A failed library call: the code it returned and what kroctl was doing. Reported as one line
// on standard error with the code's text and its hexadecimal value; exit status 1.
class Failure : public std::runtime_error {
 public:
  Failure(std::string what, std::uint32_t code, std::string reason = {})
      : std::runtime_error(std::move(what)), code_(code), reason_(std::move(reason)) {}
  std::uint32_t code() const { return code_; }
  // The controller's own account of the failure (its last error text), when it gave one.
  const std::string& reason() const { return reason_; }

 private:
  std::uint32_t code_;
  std::string reason_;
};

// A failure kroctl itself found (a timeout, a local file): reported without a code; exit 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The run was interrupted (Ctrl-C, SIGTERM): exit status 130, as shells report a SIGINT. The
// message, when there is one, says what was left behind ("the program runs on").
class Interruption : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure whose lines have been written already (vars names each reference it could not
// read): exit status 1 and nothing more to say.
class AlreadyReported : public std::runtime_error {
 public:
  AlreadyReported() : std::runtime_error("already reported") {}
};

// Writes one error to standard error through `out`: "kroctl: TEXT" as one line, or under
// --json one object {"code":N,"name":"...","text":"..."} with the code as a number (null when
// there is none) and its name (the library's KRO_E_ name, "controller" for a controller's
// code, else `kind`).
void ReportError(Output& out, const std::string& text, std::optional<std::uint32_t> code, std::string_view kind);

// The library's name of one of its codes ("KRO_E_LOCKED"), or "controller" for any other.
std::string CodeName(std::uint32_t code);

// Throws Failure when `code` is not KRO_OK.
void Check(std::uint32_t code, std::string_view what);

// True for the library's own codes; every other non-zero code is the controller's.
bool IsLibraryCode(std::uint32_t code);

// KRO_GetResultText of `code`, and "text (0x9000006A)" for messages.
std::string ResultText(std::uint32_t code);
std::string DescribeCode(std::uint32_t code);
std::string Hex8(std::uint32_t code);

struct Endpoint {
  std::string host;
  std::string port;
  std::int32_t option = 0;

  // "HOST:PORT", as kroctl names the controller in its messages.
  std::string label() const;
};

// How the handle of a session is made: its connect deadline (0: the library's default) and
// where the library's diagnostic lines go (nowhere unless a handler is given).
struct LinkSetup {
  std::uint32_t connectTimeoutMs = 0;
  KRO_DiagnosticHandler diagnostics = nullptr;
  void* diagnosticsUser = nullptr;
};

// The link to one controller for one kroctl run: a link handle of its own, made on first use,
// so that several sessions in one process never share a connection, an event handler or a
// failure detail. Connects on first use and disconnects when the run ends, so commands that
// fail on their arguments never touch the network.
class Session {
 public:
  Session(Endpoint endpoint, LinkSetup setup) : endpoint_(std::move(endpoint)), setup_(setup) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The handle, connected or not; throws Failure when the library cannot make one.
  KRO_Link* link();
  // What this session's controller reports of its own accord.
  Events& events() { return events_; }

  // Opens the link unless it is open, with kroctl's event handler in place first; throws
  // Failure when it cannot, with the library's account of why.
  void connect();
  bool connected() const { return connected_; }
  const Endpoint& endpoint() const { return endpoint_; }

  // What the library knows of the calling thread's last failed call on the link, beyond the
  // text of `code` that it failed with: the controller's own text of a refusal, waited for up
  // to `wait` since it travels beside the reply; the system's or the link's words for a
  // connect. "" when it knows nothing more.
  std::string detail(std::uint32_t code, std::chrono::milliseconds wait);

 private:
  Endpoint endpoint_;
  LinkSetup setup_;
  KRO_Link* link_ = nullptr;
  Events events_;
  bool connected_ = false;
};

}  // namespace kro::cli
