#include "api/process_link.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include "transfer/pushed_files.h"

namespace kro {

#if defined(_WIN32)

LinkState& ProcessLink() {
  // Windows unloads a DLL, and runs its static destructors, under the loader lock, which a
  // thread needs in order to end: there the listener could neither be joined nor be left
  // running code that is about to be unmapped. So once the library is used it stays loaded
  // until the process ends (FreeLibrary then only drops the host's reference), and the process
  // link is never destroyed: at the end of the process the system ends the listener and
  // closes the sockets itself.
  static LinkState& link = [] () -> LinkState& {
    static const char inThisModule = 0;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&inThisModule), &self);
    LinkState& created = *new LinkState(PushedFileStorage());
    SetFallbackDiagnosticRoute(&created.diagnostics());
    return created;
  }();
  return link;
}

#else

LinkState& ProcessLink() {
  // Created on first use and never destroyed. A host may end its process with exit() while
  // its other threads are still inside calls (a command waiting for its reply, a connect
  // waiting for its deadline) and the listener still reads: exit() runs static destructors
  // while those threads go on, and a link destroyed there would be used after it was gone.
  // The process's end closes the sockets and ends the threads. Nor can an unload take the
  // link's code away from under its listener: the library is linked never to be unloaded
  // (-z nodelete), so dlclose only drops the host's reference, as FreeLibrary does on Windows.
  // Lines written outside any link's call go where its lines go.
  static LinkState& link = []() -> LinkState& {
    LinkState& created = *new LinkState(PushedFileStorage());
    SetFallbackDiagnosticRoute(&created.diagnostics());
    return created;
  }();
  return link;
}

#endif

}  // namespace kro
