/*
 * QelEncryption.h - the encryption library that libkro imports by name.
 *
 * libkro takes exactly two functions from it, Encrypt_File and CalculateCRC, so a host may
 * drop in another build of a library of this name that exports them. Decrypt_File is for the
 * controller side (the simulator) and the tests. Every function returns non-zero for success
 * and 0 for failure. Paths and keys are NUL-terminated 8-bit texts.
 */
#ifndef QEL_ENCRYPTION_H
#define QEL_ENCRYPTION_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QEL_BUILDING)
#    define QEL_EXPORT __declspec(dllexport)
#  else
#    define QEL_EXPORT __declspec(dllimport)
#  endif
#  define QEL_CALL __cdecl
#else
#  define QEL_EXPORT __attribute__((visibility("default")))
#  define QEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the encrypted form of `plainPath` as `encryptedPath` (its directory must exist),
 * sealed with a key stretched from `key`; the plain file is left unchanged. The encrypted file
 * is written beside its target and renamed over it, so a failure leaves no half file. */
QEL_EXPORT int32_t QEL_CALL Encrypt_File(const char *plainPath, const char *encryptedPath, const char *key);

/* Writes the digest of the file at `path` into `digest` as 8 upper-case hexadecimal digits and
 * a NUL (9 bytes; callers reserve 112). Never "0". */
QEL_EXPORT int32_t QEL_CALL CalculateCRC(const char *path, char *digest);

/* Writes the plain form of `encryptedPath` as `plainPath`. Fails, writing nothing, for a wrong
 * key or a file that has been changed or cut short. */
QEL_EXPORT int32_t QEL_CALL Decrypt_File(const char *encryptedPath, const char *plainPath, const char *key);

#ifdef __cplusplus
}
#endif

#endif /* QEL_ENCRYPTION_H */
