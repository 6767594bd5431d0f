// How an exported function runs its operation: on the process link (the Parts' functions) or
// on a handle (their KRO_Link twins), with the same operation either way.
#pragma once

#include <exception>

#include "api/guard.h"
#include "api/link_handle.h"
#include "api/process_link.h"
#include "base/diagnostics.h"
#include "link/failure_detail.h"

namespace kro {

// Runs `operation(link, arguments...)` on the process link: its diagnostic lines go to the
// process link's route, whatever layer writes them.
template <typename Operation, typename... Arguments>
Result OnProcessLink(Operation&& operation, Arguments&&... arguments) noexcept {
  return Guarded([&]() -> Result {
    LinkState& link = ProcessLink();
    const DiagnosticTarget target(link.diagnostics());
    return operation(link, arguments...);
  });
}

// Runs `operation(link, arguments...)` on the handle's link as one call inside it, and keeps
// the detail of a failure for the calling thread.
template <typename Operation, typename... Arguments>
Result OnHandle(KRO_Link* handle, Operation&& operation, Arguments&&... arguments) noexcept {
  if (handle == nullptr) return KRO_E_INVALID_ARGUMENT;
  return Guarded([&]() -> Result {
    const HandleCall call(*handle);
    if (!call) return KRO_E_LINK_CLOSING;
    LinkState& link = handle->link;
    const DiagnosticTarget target(link.diagnostics());
    FailureNotes notes;
    const auto mark = link.failures().mark();
    // Inside the call already counted: counting it twice would make every retry look like a
    // call after the next one, and no held reply would ever answer it.
    const Result result = GuardedAside([&]() -> Result {
      try {
        return operation(link, arguments...);
      } catch (const std::exception& e) {
        NoteFailure(e.what());
        throw;
      }
    });
    if (result != KRO_OK) link.failures().record(result, notes.take(), mark);
    return result;
  });
}

}  // namespace kro
