/*
 * host_exit.c - a Windows host as many are written: it loads kro.dll at run time, connects,
 * compiles and runs a program, disconnects and returns from main, leaving the rest to the
 * end of the process. The end of the process must come promptly, whatever the library's
 * listener thread was doing when the host disconnected.
 *
 *   usage: host_exit HOST PORT PROGRAM [free]
 *
 * With "free" the host also unloads the library before it returns. Exits 0 when every call
 * succeeded.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kro.h"

typedef uint32_t(KRO_CALL *ConnectCall)(const char *, const char *, int32_t);
typedef uint32_t(KRO_CALL *ProgramCall)(const char *);
typedef uint32_t(KRO_CALL *PlainCall)(void);
typedef uint32_t(KRO_CALL *SetEventHandlerCall)(KRO_EventHandler, void *);

/* Set by the listener thread at the program's first output. */
static void KRO_CALL on_event(void *user, uint32_t kind, const char *name, const char *text, uint32_t length) {
  (void)name;
  (void)text;
  (void)length;
  if (kind == KRO_EVENT_TASK_MESSAGE) SetEvent((HANDLE)user);
}

static FARPROC find(HMODULE library, const char *name) {
  FARPROC f = GetProcAddress(library, name);
  if (f == NULL) fprintf(stderr, "kro.dll exports no %s\n", name);
  return f;
}

static int check(const char *what, uint32_t code) {
  if (code == KRO_OK) return 1;
  fprintf(stderr, "%s failed: 0x%08lX\n", what, (unsigned long)code);
  return 0;
}

int main(int argc, char **argv) {
  HMODULE library;
  ConnectCall connect;
  ProgramCall stop, compile, run;
  PlainCall disconnect;
  SetEventHandlerCall set_event_handler;
  HANDLE output;
  int ok;

  if (argc < 4) {
    fprintf(stderr, "usage: %s HOST PORT PROGRAM [free]\n", argv[0]);
    return 2;
  }
  library = LoadLibraryA("kro.dll");
  if (library == NULL) {
    fprintf(stderr, "kro.dll cannot be loaded (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  /* Through a cast to a function of no arguments first: GetProcAddress's type says nothing
   * of the function's own. */
  connect = (ConnectCall)(void (*)(void))find(library, "KRO_SockConnect");
  stop = (ProgramCall)(void (*)(void))find(library, "KRO_RtStop");
  compile = (ProgramCall)(void (*)(void))find(library, "KRO_RtCompile");
  run = (ProgramCall)(void (*)(void))find(library, "KRO_RtRun");
  disconnect = (PlainCall)(void (*)(void))find(library, "KRO_SockDisconnect");
  set_event_handler = (SetEventHandlerCall)(void (*)(void))find(library, "KRO_SetEventHandler");
  if (connect == NULL || stop == NULL || compile == NULL || run == NULL || disconnect == NULL ||
      set_event_handler == NULL)
    return 1;
  output = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (output == NULL || !check("KRO_SetEventHandler", set_event_handler(on_event, output))) return 1;

  if (!check("KRO_SockConnect", connect(argv[1], argv[2], 0))) return 1;
  /* The run before this one may have left the program running. Its output then keeps the
   * listener busy while this host disconnects. */
  stop(argv[3]);
  ok = check("KRO_RtCompile", compile(argv[3])) && check("KRO_RtRun", run(argv[3]));
  /* Disconnected once the listener has handled the program's output, as a host that shows it
   * would be. */
  if (ok && WaitForSingleObject(output, 10000) != WAIT_OBJECT_0) {
    fprintf(stderr, "no output of %s within 10 s\n", argv[3]);
    ok = 0;
  }
  ok = check("KRO_SockDisconnect", disconnect()) && ok;
  if (argc > 4 && strcmp(argv[4], "free") == 0 && !FreeLibrary(library)) ok = 0;
  /* Told, so that a program that never started cannot pass for one that succeeded. */
  if (ok) printf("KRO_SockDisconnect success\n");
  return ok ? 0 : 1;
}
