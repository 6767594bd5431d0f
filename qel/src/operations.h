// The library's three operations behind the C functions. Each takes the C arguments as they
// are (null included), returns false on any failure and leaves no file behind it; only
// exceptions (out of memory) escape, and the C functions turn those into failures as well.
#pragma once

namespace qel {

bool SealFile(const char* plainPath, const char* encryptedPath, const char* keyText);
bool OpenSealedFile(const char* encryptedPath, const char* plainPath, const char* keyText);
// Writes 8 upper-case hexadecimal digits and a NUL into `digest`, only on success.
bool FileCrc(const char* path, char* digest);

}  // namespace qel
