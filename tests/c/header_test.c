/* Compiles the public header as strict C99 and links a C program against the shared library. */
#include <stdio.h>
#include <string.h>

#include "kro.h"

int main(void) {
  char text[64];
  uint32_t length = 0;
  uint32_t r = KRO_GetResultText(KRO_E_NOT_CONNECTED, text, sizeof text, &length);
  if (r != KRO_OK || length != strlen(text) || strcmp(text, "not connected") != 0) {
    fprintf(stderr, "unexpected text: %s\n", text);
    return 1;
  }
  /* Not connected yet: the library answers without touching the network. */
  if (KRO_GetCtrInfo(3, 0, text, &length) != KRO_E_NOT_CONNECTED) return 1;
  if (KRO_IsSockConnect() != KRO_E_LINK_DOWN) return 1;
  /* Told, so that a program that never started cannot pass for one that succeeded. */
  puts("kro_c_header_test: ok");
  return 0;
}
