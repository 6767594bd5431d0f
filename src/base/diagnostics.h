// Diagnostic lines: each link's go to the handler set on that link, or else to standard
// output or nowhere, as the link's options say.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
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

  // True on a thread that is inside a call of this route's handler, also where that call has
  // reached another link's handler meanwhile.
  bool insideHandler() const;

  void reset();

 private:
  mutable std::mutex lock_;  // guards the handler and the count of its calls, not the call itself
  std::condition_variable idle_;
  KRO_DiagnosticHandler handler_ = nullptr;
  void* user_ = nullptr;
  int calls_ = 0;  // handler calls in progress, on any thread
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

}  // namespace kro
