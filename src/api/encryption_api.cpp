// Exported functions of project and file encryption.
#include "api/guard.h"
#include "project/project_encryption.h"
#include "kro.h"

using namespace kro;

// Capturing by reference works because Guarded runs the lambda before it returns.
KRO_API(uint32_t) KRO_PrjEncrypt(const char* sourceDirectory, const char* destinationDirectory,
                                 const char* const* programs, int32_t programCount, const char* key) {
  return Guarded([&] { return PrjEncrypt(sourceDirectory, destinationDirectory, programs, programCount, key); });
}

// No link is involved, yet Guarded counts this as a host call, so it ends a reply held for the
// thread's retry.
KRO_API(uint32_t) KRO_FileEnCrypt(const char* sourceFile, const char* destinationFile, const char* key, char* digest) {
  return Guarded([&] { return FileEnCrypt(sourceFile, destinationFile, key, digest); });
}
