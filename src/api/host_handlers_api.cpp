// Where the library's diagnostic lines and the controller's events go, on the process link
// and on a handle.
#include "api/link_call.h"
#include "kro.h"

using namespace kro;

namespace {

Result SetDiagnostics(LinkState& link, KRO_DiagnosticHandler handler, void* user) {
  link.diagnostics().set(handler, user);
  return KRO_OK;
}

Result SetEvents(LinkState& link, KRO_EventHandler handler, void* user) {
  link.events().set(handler, user);
  return KRO_OK;
}

}  // namespace

KRO_API(uint32_t) KRO_SetDiagnosticHandler(KRO_DiagnosticHandler handler, void* user) {
  return OnProcessLink(SetDiagnostics, handler, user);
}
KRO_API(uint32_t) KRO_LinkSetDiagnosticHandler(KRO_Link* link, KRO_DiagnosticHandler handler, void* user) {
  return OnHandle(link, SetDiagnostics, handler, user);
}

KRO_API(uint32_t) KRO_SetEventHandler(KRO_EventHandler handler, void* user) {
  return OnProcessLink(SetEvents, handler, user);
}
KRO_API(uint32_t) KRO_LinkSetEventHandler(KRO_Link* link, KRO_EventHandler handler, void* user) {
  return OnHandle(link, SetEvents, handler, user);
}
