// Stretched keys, derived once per (key text, salt) in a process and kept in a small cache.
//
// Stretching a key text costs about a tenth of a second and 64 MiB, on purpose. A project of
// fifty programs is encrypted one file at a time through Encrypt_File, so without a cache it
// would pay that fifty times. Encryption therefore uses one salt per key text for the life of
// the process (drawn at random the first time the key text is seen), and decryption keeps the
// keys of the salts it has met; either way a key is derived once and then reused. Each file
// still gets a stream of its own: the stream header is random for every file.
#pragma once

#include <sodium.h>

#include "format.h"

namespace qel {

using StreamState = crypto_secretstream_xchacha20poly1305_state;

// True once libsodium is initialised; initialises it on the first call, from any thread.
bool SodiumReady();

// Starts sealing a stream under the key for `keyText`: writes the salt that goes into the file
// and the stream header, and sets up `state`. False when the key cannot be had (libsodium not
// ready, out of memory for the stretching).
bool BeginSealing(const char* keyText, unsigned char salt[kSaltBytes], unsigned char header[kStreamHeaderBytes],
                  StreamState& state);

// Starts opening a stream that was sealed under `keyText` with `salt` and `header`.
bool BeginOpening(const char* keyText, const unsigned char salt[kSaltBytes],
                  const unsigned char header[kStreamHeaderBytes], StreamState& state);

}  // namespace qel
