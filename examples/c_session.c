/*
 * c_session.c - a complete session with a controller through the library's C interface:
 * connect, compile a program, run it, print its output as it arrives, disconnect.
 *
 *   usage: c_session HOST PORT PROGRAM
 *
 * PROGRAM must already be on the controller (for example: kroctl file download demo.bas).
 * Every call's result code is checked and printed as text. Copy this file as a start.
 *
 * The task's output and state come through the library's event handler as the controller
 * reports them, so no buffer has to be sized for output whose length the program decides.
 * Values that are read (here the task's final state) go through the sized functions, which
 * never write past the buffer they are given: the buffer grows until the value fits.
 * The library's own diagnostic lines are routed to a handler that drops them.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kro.h"

#if defined(_WIN32)
#include <windows.h>
static CRITICAL_SECTION lock;
static void lock_init(void) { InitializeCriticalSection(&lock); }
static void lock_take(void) { EnterCriticalSection(&lock); }
static void lock_give(void) { LeaveCriticalSection(&lock); }
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#include <pthread.h>
#include <time.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void lock_init(void) {}
static void lock_take(void) { pthread_mutex_lock(&lock); }
static void lock_give(void) { pthread_mutex_unlock(&lock); }
static void pause_ms(unsigned ms) {
  struct timespec delay;
  delay.tv_sec = (time_t)(ms / 1000);
  delay.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&delay, NULL);
}
#endif

/* What the event handler learns of the task, read by the main thread under `lock`. */
struct task {
  const char *program;
  int seen_running;
  int finished;
  int failed;
};

/* Prints what a call returned; returns 1 when it succeeded. */
static int report(const char *what, uint32_t code) {
  char text[128];
  if (KRO_GetResultText(code, text, sizeof text, NULL) != KRO_OK) strcpy(text, "(no text)");
  printf("%-28s %s (0x%08lX)\n", what, text, (unsigned long)code);
  return code == KRO_OK;
}

/* Called on the library's listener thread for each report of the controller: it must return
 * quickly. A task is named after the program it runs. */
static void KRO_CALL on_event(void *user, uint32_t kind, const char *name, const char *text, uint32_t length) {
  struct task *task = (struct task *)user;
  if (strcmp(name, task->program) != 0) return;
  lock_take();
  if (kind == KRO_EVENT_TASK_MESSAGE) {
    fwrite(text, 1, length, stdout); /* the output that just arrived, whatever its length */
    fflush(stdout);
  } else if (kind == KRO_EVENT_TASK_STATE) {
    /* The controller reports 1 while the task runs, 3 once it has ended, 4 when it stopped
     * on an error and 0 when it was stopped. */
    if (strcmp(text, "1") == 0 || strcmp(text, "2") == 0) {
      task->seen_running = 1;
    } else if (strcmp(text, "3") == 0 || strcmp(text, "4") == 0 || task->seen_running) {
      task->finished = 1;
      task->failed = strcmp(text, "4") == 0;
    }
  }
  lock_give();
}

/* Reads one kind of information about `program` through the sized function, growing the
 * buffer to the length the library reports until the value fits. Returns the value as a
 * NUL-terminated text for the caller to free, or NULL with the result code in `*code`. */
static char *read_prg_info(const char *program, uint32_t kind, uint32_t *code) {
  char *value = NULL;
  uint32_t capacity = 0, length = 0;
  *code = KRO_GetPrgInfoSized(program, kind, NULL, 0, &length);
  while (*code == KRO_E_BUFFER_TOO_SMALL) {
    char *grown = (char *)realloc(value, (size_t)length + 1);
    if (grown == NULL) break;
    value = grown;
    capacity = length;
    *code = KRO_GetPrgInfoSized(program, kind, value, capacity, &length);
  }
  if (*code != KRO_OK) {
    free(value);
    return NULL;
  }
  if (value == NULL) value = (char *)calloc(1, 1); /* an empty value fitted at once */
  else value[length] = '\0';
  return value;
}

static void KRO_CALL drop_line(void *user, const char *line, uint32_t length) {
  (void)user;
  (void)line;
  (void)length;
}

int main(int argc, char **argv) {
  struct task task;
  int polls, finished = 0, ok = 1;
  char *state;
  uint32_t code;

  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST PORT PROGRAM\n", argv[0]);
    return 2;
  }
  lock_init();
  memset(&task, 0, sizeof task);
  task.program = argv[3];
  KRO_SetDiagnosticHandler(drop_line, NULL);
  KRO_SetEventHandler(on_event, &task);

  if (!report("KRO_SockConnect", KRO_SockConnect(argv[1], argv[2], 0))) return 1;
  ok = report("KRO_RtCompile", KRO_RtCompile(task.program)) && report("KRO_RtRun", KRO_RtRun(task.program));

  /* The output is printed by the handler as it comes; wait until the task has ended, for at
   * most 10 s. */
  for (polls = 0; ok && !finished && polls < 100; ++polls) {
    pause_ms(100);
    lock_take();
    finished = task.finished;
    lock_give();
  }
  /* Once this returns, the handler no longer runs: `task` may go. */
  KRO_SetEventHandler(NULL, NULL);
  if (ok && !finished) {
    fprintf(stderr, "%s did not finish within 10 s\n", task.program);
    ok = 0;
  }
  if (task.failed) {
    fprintf(stderr, "%s stopped on an error\n", task.program);
    ok = 0;
  }

  state = read_prg_info(task.program, KRO_PRGINFO_STATE, &code);
  if (report("KRO_GetPrgInfoSized", code) && state != NULL) printf("final state of %s: %s\n", task.program, state);
  free(state);

  report("KRO_SockDisconnect", KRO_SockDisconnect());
  return ok ? 0 : 1;
}
