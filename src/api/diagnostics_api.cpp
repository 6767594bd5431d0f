// Where the library's diagnostic lines go.
#include "api/guard.h"
#include "kro.h"
#include "link/diagnostics.h"

using namespace kro;

KRO_API(uint32_t) KRO_SetDiagnosticHandler(KRO_DiagnosticHandler handler, void* user) {
  return Guarded([&]() -> Result {
    SetDiagnosticHandler(handler, user);
    return KRO_OK;
  });
}
