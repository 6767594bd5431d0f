// Program sources in encrypted form: one file, or an encrypted copy of a whole project
// directory whose project file records each program's digest. Both work on the PC alone,
// through the encryption library's Encrypt_File and CalculateCRC.
#pragma once

#include <cstdint>

#include "base/result_codes.h"

namespace kro {

// See KRO_PrjEncrypt in kro.h for the whole contract and its codes.
Result PrjEncrypt(const char* sourceDirectory, const char* destinationDirectory, const char* const* programs,
                  std::int32_t programCount, const char* key);

// See KRO_FileEnCrypt in kro.h.
Result FileEnCrypt(const char* sourceFile, const char* destinationFile, const char* key, char* digest);

}  // namespace kro
