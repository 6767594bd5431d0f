// What the tests may see of the key cache, and nothing the library's users get: QelEncryption.h
// stays the three functions.
#pragma once

#include <cstdint>

namespace qel {

// How many times a key text has been stretched in this process.
std::uint64_t DerivationCount();

// Wipes every cached key and the salts that encryption reuses, as if the process had just
// started: the next encryption draws a new salt, the next decryption derives again.
void ForgetKeys();

}  // namespace qel
