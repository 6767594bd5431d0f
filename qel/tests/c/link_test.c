/* A C99 program against the shared library: the header compiles as strict C, the three
 * functions resolve by their plain names, and a file goes through them and back. The
 * directory to work in is the first argument. Exits 0 when everything held. */
#include <stdio.h>
#include <string.h>

#include "QelEncryption.h"

static int failures = 0;

static void check(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

static int exists(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

static void path_in(char *out, size_t size, const char *directory, const char *name) {
  snprintf(out, size, "%s/%s", directory, name);
}

int main(int argc, char **argv) {
  static const char content[] = "123456789";
  char plain[4096], sealed[4096], opened[4096], read_back[64];
  char digest[112];
  FILE *f;
  size_t n;
  if (argc < 2) return 2;
  path_in(plain, sizeof plain, argv[1], "qel_c_plain.txt");
  path_in(sealed, sizeof sealed, argv[1], "qel_c_plain.enc");
  path_in(opened, sizeof opened, argv[1], "qel_c_opened.txt");
  remove(opened);

  f = fopen(plain, "wb");
  if (f == NULL) return 2;
  fwrite(content, 1, sizeof content - 1, f);
  fclose(f);

  memset(digest, 'x', sizeof digest);
  check(CalculateCRC(plain, digest) != 0, "CalculateCRC succeeds");
  check(strcmp(digest, "CBF43926") == 0, "the CRC-32 of \"123456789\" is CBF43926");
  check(Encrypt_File(plain, sealed, "c key") != 0, "Encrypt_File succeeds");
  check(Decrypt_File(sealed, opened, "another key") == 0, "Decrypt_File refuses a wrong key");
  check(!exists(opened), "a refused decryption writes nothing");
  check(Decrypt_File(sealed, opened, "c key") != 0, "Decrypt_File succeeds");

  f = fopen(opened, "rb");
  check(f != NULL, "the decrypted file exists");
  if (f != NULL) {
    n = fread(read_back, 1, sizeof read_back, f);
    fclose(f);
    check(n == sizeof content - 1 && memcmp(read_back, content, n) == 0, "the decrypted file is the plain file");
  }
  remove(plain);
  remove(sealed);
  remove(opened);
  return failures == 0 ? 0 : 1;
}
