/*
 * consumer.c - a library user's program, built against an installed libkro (through the CMake
 * package or pkg-config) and run against a simulator.
 *
 *   usage: consumer HOST PORT
 *
 * Prints "version X.Y.Z" (the loaded library's, once it agrees with the header it was built
 * with) and "answer TEXT" (the controller's answer to one free command); exits non-zero on the
 * first failure, with the failing call and its code's text on standard error.
 */
#include <stdio.h>

#include "kro.h"

/* The library's own diagnostic lines would mix with the program's output. */
static void KRO_CALL drop_line(void *user, const char *line, uint32_t length) {
  (void)user;
  (void)line;
  (void)length;
}

static int failed(const char *what, uint32_t code) {
  char text[128];
  if (KRO_GetResultText(code, text, sizeof text, NULL) != KRO_OK) text[0] = '\0';
  fprintf(stderr, "%s: %s (0x%08lX)\n", what, text, (unsigned long)code);
  return 1;
}

int main(int argc, char **argv) {
  uint32_t major = 0, minor = 0, patch = 0, code, length = 0;
  char answer[64];

  if (argc != 3) {
    fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
    return 2;
  }
  KRO_SetDiagnosticHandler(drop_line, NULL);
  code = KRO_GetVersion(&major, &minor, &patch);
  if (code != KRO_OK) return failed("KRO_GetVersion", code);
  if (major * 10000 + minor * 100 + patch != KRO_VERSION) {
    fprintf(stderr, "the library is %lu.%lu.%lu, the header %s\n", (unsigned long)major, (unsigned long)minor,
            (unsigned long)patch, KRO_VERSION_STRING);
    return 1;
  }
  printf("version %lu.%lu.%lu\n", (unsigned long)major, (unsigned long)minor, (unsigned long)patch);

  code = KRO_SockConnect(argv[1], argv[2], 0);
  if (code != KRO_OK) return failed("KRO_SockConnect", code);
  code = KRO_CommandSized("?6 * 7", answer, sizeof answer, &length);
  if (code != KRO_OK) {
    KRO_SockDisconnect();
    return failed("KRO_CommandSized", code);
  }
  printf("answer %.*s\n", (int)length, answer);
  code = KRO_SockDisconnect();
  if (code != KRO_OK) return failed("KRO_SockDisconnect", code);
  return 0;
}
