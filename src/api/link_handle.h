// A link handle: a link of the host's own, with the count of the calls inside it, so that
// destroying it can refuse new calls and wait for those in flight.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kro.h"
#include "link/link_options.h"
#include "link/link_state.h"

struct KRO_Link {
  explicit KRO_Link(const kro::LinkOptions& options);

  kro::LinkState link;
  std::mutex lock;
  std::condition_variable idle;
  int calls = 0;         // calls in flight
  bool closing = false;  // a destroy has begun: no call may enter any more
};

namespace kro {

// One call inside a handle, for as long as it lives. Refused (false) once the handle is
// being destroyed; the destroy waits for every call admitted before.
class HandleCall {
 public:
  explicit HandleCall(KRO_Link& handle);
  ~HandleCall();
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;
  explicit operator bool() const { return admitted_; }

 private:
  KRO_Link& handle_;
  bool admitted_;
};

// The options of a handle from the host's struct (null: the defaults); false for options the
// library cannot take.
bool HandleOptions(const KRO_LinkOptions* options, LinkOptions& out);

// Destroys the handle as KRO_LinkDestroy describes.
Result DestroyHandle(KRO_Link* handle);

}  // namespace kro
