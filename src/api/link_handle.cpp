// The handles' own exports: creating, destroying, their options and their failure detail.
#include "api/link_handle.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>

#include "api/guard.h"
#include "api/link_call.h"
#include "protocol/caller_buffers.h"
#include "transfer/pushed_files.h"

KRO_Link::KRO_Link(const kro::LinkOptions& options) : link(kro::PushedFileStorage(), options) {}

namespace kro {

namespace {

// The struct of the first version: every host passes at least this much.
constexpr std::uint32_t kFirstOptionsSize = 5 * sizeof(std::uint32_t);
static_assert(sizeof(KRO_LinkOptions) >= kFirstOptionsSize, "fields are only ever appended");

std::chrono::milliseconds OrDefault(std::uint32_t ms, std::chrono::milliseconds fallback) {
  return ms == 0 ? fallback : std::chrono::milliseconds(ms);
}

// The host's struct as far as its size reaches; what lies beyond keeps the defaults.
KRO_LinkOptions Known(const KRO_LinkOptions& given, const KRO_LinkOptions& defaults) {
  KRO_LinkOptions known = defaults;
  std::memcpy(&known, &given, std::min<std::size_t>(given.size, sizeof known));
  known.size = sizeof known;
  return known;
}

KRO_LinkOptions Published(const LinkOptions& options) {
  KRO_LinkOptions out{};
  out.size = sizeof out;
  out.connectTimeoutMs = static_cast<std::uint32_t>(options.connectTimeout.count());
  out.probeTimeoutMs = static_cast<std::uint32_t>(options.probeTimeout.count());
  out.sendLockWaitMs = static_cast<std::uint32_t>(options.sendLockWait.count());
  out.diagnostics = options.diagnostics == DiagnosticOutput::kStandardOutput ? KRO_DIAGNOSTICS_STDOUT
                                                                              : KRO_DIAGNOSTICS_HANDLER_ONLY;
  return out;
}

// Writes `source` into the host's struct as far as its size reaches, leaving its size.
void WriteOptions(const KRO_LinkOptions& source, KRO_LinkOptions* target) {
  const std::uint32_t size = target->size;
  const std::size_t n = std::min<std::size_t>(size, sizeof source);
  std::memcpy(target, &source, n);
  target->size = size;
}

}  // namespace

HandleCall::HandleCall(KRO_Link& handle) : handle_(handle) {
  std::lock_guard<std::mutex> hold(handle_.lock);
  admitted_ = !handle_.closing;
  if (admitted_) ++handle_.calls;
}

HandleCall::~HandleCall() {
  if (!admitted_) return;
  std::lock_guard<std::mutex> hold(handle_.lock);
  if (--handle_.calls == 0 && handle_.closing) handle_.idle.notify_all();
}

bool HandleOptions(const KRO_LinkOptions* options, LinkOptions& out) {
  out = LinkOptions::HandleDefaults();
  if (options == nullptr) return true;
  if (options->size < kFirstOptionsSize) return false;
  const KRO_LinkOptions known = Known(*options, Published(out));
  if (known.diagnostics != KRO_DIAGNOSTICS_HANDLER_ONLY && known.diagnostics != KRO_DIAGNOSTICS_STDOUT) return false;
  const LinkOptions defaults = LinkOptions::HandleDefaults();
  out.connectTimeout = OrDefault(known.connectTimeoutMs, defaults.connectTimeout);
  out.probeTimeout = OrDefault(known.probeTimeoutMs, defaults.probeTimeout);
  out.sendLockWait = OrDefault(known.sendLockWaitMs, defaults.sendLockWait);
  out.diagnostics = known.diagnostics == KRO_DIAGNOSTICS_STDOUT ? DiagnosticOutput::kStandardOutput
                                                                : DiagnosticOutput::kHandlerOnly;
  return true;
}

Result DestroyHandle(KRO_Link* handle) {
  LinkState& link = handle->link;
  // The handler's own thread would wait for itself: for the handler call to return, or, on
  // the listener thread, for the listener to end.
  if (link.events().insideHandler() || link.diagnostics().insideHandler()) return KRO_E_INVALID_ARGUMENT;
  {
    std::lock_guard<std::mutex> hold(handle->lock);
    if (handle->closing) return KRO_E_LINK_CLOSING;
    handle->closing = true;
  }
  // Wakes the calls in flight that wait on the link: reads on its channels, a connect or a
  // probe running its loops, a reader of the detail.
  link.close();
  {
    std::unique_lock<std::mutex> hold(handle->lock);
    handle->idle.wait(hold, [handle] { return handle->calls == 0; });
  }
  // Ends the lifetime a connect may have begun meanwhile and joins the listener.
  link.endLifetime();
  delete handle;
  return KRO_OK;
}

}  // namespace kro

using namespace kro;

KRO_API(uint32_t) KRO_LinkDefaultOptions(KRO_LinkOptions* options) {
  if (options == nullptr || options->size < kFirstOptionsSize) return KRO_E_INVALID_ARGUMENT;
  WriteOptions(Published(LinkOptions::HandleDefaults()), options);
  return KRO_OK;
}

KRO_API(uint32_t) KRO_LinkCreate(const KRO_LinkOptions* options, KRO_Link** link) {
  if (link == nullptr) return KRO_E_INVALID_ARGUMENT;
  return Guarded([&]() -> Result {
    LinkOptions chosen;
    if (!HandleOptions(options, chosen)) return KRO_E_INVALID_ARGUMENT;
    *link = new KRO_Link(chosen);
    return KRO_OK;
  });
}

KRO_API(uint32_t) KRO_LinkDestroy(KRO_Link* link) {
  if (link == nullptr) return KRO_E_INVALID_ARGUMENT;
  return Guarded([&] { return DestroyHandle(link); });
}

KRO_API(uint32_t) KRO_LinkGetOptions(KRO_Link* link, KRO_LinkOptions* options) {
  if (link == nullptr || options == nullptr || options->size < kFirstOptionsSize) return KRO_E_INVALID_ARGUMENT;
  return Guarded([&]() -> Result {
    const HandleCall call(*link);
    if (!call) return KRO_E_LINK_CLOSING;
    WriteOptions(Published(link->link.options()), options);
    return KRO_OK;
  });
}

KRO_API(uint32_t) KRO_LinkGetDetail(KRO_Link* link, uint32_t waitMs, char* buffer, uint32_t capacity,
                                    uint32_t* length) {
  if (link == nullptr) return KRO_E_INVALID_ARGUMENT;
  // Aside from the thread's calls, as KRO_GetResultText is: a host reads why a sized call
  // failed before it retries, and the retry must still find the reply held for it.
  return GuardedAside([&]() -> Result {
    const HandleCall call(*link);
    if (!call) return KRO_E_LINK_CLOSING;
    const CallerBuffer out = Sized(buffer, capacity, length);
    if (!out.valid()) return KRO_E_INVALID_ARGUMENT;
    return out.put(link->link.failures().read(std::chrono::milliseconds(waitMs)));
  });
}
