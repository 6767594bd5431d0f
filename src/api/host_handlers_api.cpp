// Where the library's diagnostic lines and the controller's events go.
#include "api/guard.h"
#include "api/process_link.h"
#include "kro.h"
#include "link/diagnostics.h"

using namespace kro;

KRO_API(uint32_t) KRO_SetDiagnosticHandler(KRO_DiagnosticHandler handler, void* user) {
  return Guarded([&]() -> Result {
    SetDiagnosticHandler(handler, user);
    return KRO_OK;
  });
}

KRO_API(uint32_t) KRO_SetEventHandler(KRO_EventHandler handler, void* user) {
  return Guarded([&]() -> Result {
    ProcessLink().events().set(handler, user);
    return KRO_OK;
  });
}
