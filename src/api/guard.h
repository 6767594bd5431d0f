// The one guard at the C boundary: nothing but a result code leaves an exported function.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "link/held_replies.h"
#include "link/link_error.h"
#include "base/result_codes.h"

namespace kro {

// Runs `operation` and returns its result code, as a call that leaves the calling thread's
// held reply held: for KRO_GetResultText, which reads only the library's own texts, and which
// a host may call between a sized call and its retry. An error that escaped the operation
// becomes a code: a link error is a communication failure, running out of memory or anything
// else an internal failure.
template <typename Operation>
Result GuardedAside(Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const LinkError&) {
    return KRO_E_COMMUNICATION;
  } catch (...) {
    return KRO_E_INTERNAL;
  }
}

// The same, counted as the calling thread's next call: a reply held for the thread's retry
// answers this call only if it is that retry, and is gone after it either way.
template <typename Operation>
Result Guarded(Operation&& operation) noexcept {
  CountHostCall();
  return GuardedAside(std::forward<Operation>(operation));
}

}  // namespace kro
