// What may differ from one link to the next: its deadlines, how long a command waits for the
// command channel, where its diagnostic lines go, and how a failed connect ends.
#pragma once

#include <chrono>

#include "base/diagnostics.h"

namespace kro {

// How a connect that cannot succeed ends.
enum class ConnectFailures {
  // The deadline ends every failed set-up, a refused port included, and every failure of a
  // channel reads as "link down". The process's own link keeps to this: its hosts were
  // written against it.
  kAtTheDeadline,
  // A failure ends the set-up as soon as it is known (a refused port at once) and says what
  // happened with a code of its own (name not resolved, refused, unreachable, no greeting,
  // settings failed). Link handles work this way.
  kAsSoonAsKnown,
};

struct LinkOptions {
  std::chrono::milliseconds connectTimeout{10000};  // each channel's connection and greeting,
                                                    // and the settings after the command's
  std::chrono::milliseconds probeTimeout{10000};    // the liveness probe
  std::chrono::milliseconds sendLockWait{1000};     // the longest wait for the command channel
  DiagnosticOutput diagnostics = DiagnosticOutput::kStandardOutput;
  ConnectFailures connectFailures = ConnectFailures::kAtTheDeadline;

  // The process link's options: the behaviour of the exported functions that take no handle.
  static LinkOptions ProcessDefaults() { return LinkOptions{}; }
  // A handle's defaults: what a host expects of a library that serves several connections.
  static LinkOptions HandleDefaults() {
    LinkOptions options;
    options.diagnostics = DiagnosticOutput::kHandlerOnly;
    options.connectFailures = ConnectFailures::kAsSoonAsKnown;
    return options;
  }
};

}  // namespace kro
