// Diagnostic lines: each link's go to the handler set on that link, or else to standard
// output or nowhere, as the link's options say.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "api/kro.h"

namespace kro {

// Where a link's diagnostic lines go when no handler is set on it.
enum class DiagnosticOutput {
  kHandlerOnly,     // nowhere: a host that wants them sets a handler
  kStandardOutput,  // the host process's standard output
};

// Where one link's diagnostic lines go.
class DiagnosticRoute {
 public:
  explicit DiagnosticRoute(DiagnosticOutput output) : output_(output) {}
  ~DiagnosticRoute();  // no longer the fallback, if it was
  DiagnosticRoute(const DiagnosticRoute&) = delete;
  DiagnosticRoute& operator=(const DiagnosticRoute&) = delete;

  // The host's handler; null goes back to the link's own output (standard output or nowhere).
  // The handler is called with no lock of the library held. Unless it is called from inside a
  // call of this route's handler, it returns only once no call of a handler set before is
  // running, so the host may free what the old one used.
  void set(KRO_DiagnosticHandler handler, void* user);

  // Writes one whole line made of a prefix and a text: to the handler when one is set,
  // otherwise with a line end to standard output in one write (when the link writes there),
  // so that lines from the listener thread and from host threads never interleave.
  void write(std::string_view prefix, std::string_view text);
  // The same, composed in `buffer` (its capacity kept for the next line).
  void write(std::string_view prefix, std::string_view text, std::string& buffer);
  // The same for a line composed by the caller, who can then skip composing one that would go
  // nowhere (see wanted). A line end may be appended to `line`, which is left as it was.
  void writeLine(std::string& line);
  // Whether a line written now, on this thread, would go anywhere: to a handler, to standard
  // output, or into the failure being noted.
  bool wanted() const;

  // True on a thread that is inside a call of this route's handler, also where that call has
  // reached another link's handler meanwhile.
  bool insideHandler() const;

  void reset();

 private:
  // The one body of write and writeLine: `*buffer` when `composed`, or else the line made of
  // prefix and text, in `*buffer` when there is one.
  void deliver(std::string_view prefix, std::string_view text, std::string* buffer, bool composed);

  mutable std::mutex lock_;  // guards the handler, not the call itself
  std::condition_variable idle_;
  KRO_DiagnosticHandler handler_ = nullptr;
  void* user_ = nullptr;
  std::atomic<int> calls_{0};    // handler calls in progress, on any thread; raised under lock_
  std::atomic<int> waiters_{0};  // replacements waiting for the calls to end, counted under lock_
  const DiagnosticOutput output_;
};

// Makes `route` the one the calling thread's lines go to, for as long as it lives: the layers
// that write lines (the project file, the file digest, local files) know no link, so the
// exported function, or the listener, names the link whose call it is. Nests: the route
// before it is restored at its end.
class DiagnosticTarget {
 public:
  explicit DiagnosticTarget(DiagnosticRoute& route);
  ~DiagnosticTarget();
  DiagnosticTarget(const DiagnosticTarget&) = delete;
  DiagnosticTarget& operator=(const DiagnosticTarget&) = delete;

 private:
  DiagnosticRoute* previous_;
};

// The route of lines written outside any link's call (the encryption functions, tests that
// call the internals directly): the process link's, which registers itself here; standard
// output while there is none.
void SetFallbackDiagnosticRoute(DiagnosticRoute* route);

// Writes `text` as one whole line to the calling thread's route.
void WriteLine(std::string_view text);

// The same for a line made of a prefix and a text ("Read_Return_Info:" + payload).
void WriteLine(std::string_view prefix, std::string_view text);
// The same, composed in `buffer` where a line is written at all.
void WriteLine(std::string_view prefix, std::string_view text, std::string& buffer);

// The same for a line the caller has composed, and whether one written now would go anywhere
// (DiagnosticRoute::wanted): a line that costs work to compose is composed only when wanted.
void WriteComposedLine(std::string& line);
bool LineWanted();

}  // namespace kro
