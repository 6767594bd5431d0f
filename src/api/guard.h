// The one guard at the C boundary: nothing but a result code leaves an exported function.
#pragma once

#include <exception>
#include <new>

#include "link/link_error.h"
#include "link/result_codes.h"

namespace kro {

// Runs `operation` and returns its result code. An error that escaped it becomes a code:
// a link error is a communication failure, running out of memory or anything else an
// internal failure.
template <typename Operation>
Result Guarded(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const LinkError&) {
    return KRO_E_COMMUNICATION;
  } catch (...) {
    return KRO_E_INTERNAL;
  }
}

}  // namespace kro
