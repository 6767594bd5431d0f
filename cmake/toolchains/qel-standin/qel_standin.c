/* The stand-in's functions: each refuses, as the real library does for a failure. */
#include "QelEncryption.h"

QEL_EXPORT int32_t QEL_CALL Encrypt_File(const char *plainPath, const char *encryptedPath, const char *key) {
  (void)plainPath;
  (void)encryptedPath;
  (void)key;
  return 0;
}

QEL_EXPORT int32_t QEL_CALL CalculateCRC(const char *path, char *digest) {
  (void)path;
  (void)digest;
  return 0;
}

QEL_EXPORT int32_t QEL_CALL Decrypt_File(const char *encryptedPath, const char *plainPath, const char *key) {
  (void)encryptedPath;
  (void)plainPath;
  (void)key;
  return 0;
}
