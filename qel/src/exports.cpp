// The C functions. Nothing but 1 or 0 crosses the boundary: a host written in another
// language cannot catch a C++ exception, so one that escapes an operation (out of memory) is a
// failure like any other.
#include "QelEncryption.h"
#include "operations.h"

namespace {

template <typename Operation>
int32_t Guarded(Operation&& operation) noexcept {
  try {
    return operation() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

QEL_EXPORT int32_t QEL_CALL Encrypt_File(const char* plainPath, const char* encryptedPath, const char* key) {
  return Guarded([&] { return qel::SealFile(plainPath, encryptedPath, key); });
}

QEL_EXPORT int32_t QEL_CALL CalculateCRC(const char* path, char* digest) {
  return Guarded([&] { return qel::FileCrc(path, digest); });
}

QEL_EXPORT int32_t QEL_CALL Decrypt_File(const char* encryptedPath, const char* plainPath, const char* key) {
  return Guarded([&] { return qel::OpenSealedFile(encryptedPath, plainPath, key); });
}

}  // extern "C"
