/*
 * c_session.c - a complete session with a controller through the library's C interface:
 * connect, compile a program, run it, print its output as it arrives, disconnect.
 *
 *   usage: c_session HOST PORT PROGRAM
 *
 * PROGRAM must already be on the controller (for example: kroctl file download demo.bas).
 * Every call's result code is checked and printed as text. Copy this file as a start.
 *
 * The library writes diagnostic lines of its own to standard output ("Read_Return_Info:"
 * for each message the controller sends, "message:" when task output is read); they show
 * between this program's lines.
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
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void pause_ms(unsigned ms) {
  struct timespec delay;
  delay.tv_sec = (time_t)(ms / 1000);
  delay.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&delay, NULL);
}
#endif

/* Prints what a call returned; returns 1 when it succeeded. */
static int report(const char *what, uint32_t code) {
  char text[128];
  if (KRO_GetResultText(code, text, sizeof text, NULL) != KRO_OK) strcpy(text, "(no text)");
  printf("%-28s %s (0x%08lX)\n", what, text, (unsigned long)code);
  return code == KRO_OK;
}

/* The library takes no buffer capacity: size buffers for the longest value you expect. */
#define OUTPUT_CAPACITY (1024 * 1024)

int main(int argc, char **argv) {
  const char *host, *port, *program;
  char *output;
  char state[64]; /* a task state is a short number */
  uint32_t length, code;
  int seen_running = 0, finished = 0, task_failed = 0, polls, ok = 1;

  if (argc != 4) {
    fprintf(stderr, "usage: %s HOST PORT PROGRAM\n", argv[0]);
    return 2;
  }
  host = argv[1];
  port = argv[2];
  program = argv[3];
  output = malloc(OUTPUT_CAPACITY);
  if (output == NULL) return 1;

  if (!report("KRO_SockConnect", KRO_SockConnect(host, port, 0))) {
    free(output);
    return 1;
  }
  ok = report("KRO_RtCompile", KRO_RtCompile(program)) && report("KRO_RtRun", KRO_RtRun(program));

  /* The library gathers a task's output and state as the controller reports them; read them
   * every 100 ms until the task has ended, for at most 10 s. A task is named after the
   * program it runs. */
  for (polls = 0; ok && polls < 100; ++polls) {
    code = KRO_GetPrgInfo(program, 2, output, &length);
    if (code == KRO_OK) {
      fwrite(output, 1, length, stdout); /* no terminating NUL: the length says how much */
      fflush(stdout);
    } else if (code != KRO_E_NO_TASK_MESSAGES) {
      ok = report("KRO_GetPrgInfo (output)", code);
      break;
    }
    if (finished) break; /* the output read above was the last */
    code = KRO_GetPrgInfo(program, 3, state, &length);
    if (code != KRO_OK) {
      ok = report("KRO_GetPrgInfo (state)", code);
      break;
    }
    state[length < sizeof state ? length : sizeof state - 1] = '\0';
    /* The controller reports 1 while the task runs, 3 once it has ended, 4 when it stopped
     * on an error and 0 when it was stopped. */
    if (strcmp(state, "1") == 0 || strcmp(state, "2") == 0) {
      seen_running = 1;
    } else if (strcmp(state, "3") == 0 || strcmp(state, "4") == 0 || seen_running) {
      finished = 1; /* one more pass collects output that came with the last state */
      task_failed = strcmp(state, "4") == 0;
    }
    if (!finished) pause_ms(100);
  }
  if (ok && !finished) {
    fprintf(stderr, "%s did not finish within 10 s\n", program);
    ok = 0;
  }
  if (task_failed) {
    fprintf(stderr, "%s stopped on an error\n", program);
    ok = 0;
  }

  report("KRO_SockDisconnect", KRO_SockDisconnect());
  free(output);
  return ok ? 0 : 1;
}
