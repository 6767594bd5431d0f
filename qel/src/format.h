// The layout of an encrypted file (docs/qel-format.md describes it for readers of the files).
// Everything that fixes a byte position lives here, so the sealing and the opening side can
// never disagree about it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sodium.h>

namespace qel {

// "QELE", then the version. A version fixes all of the rest: the chunk size, the order of the
// fields and the cost of the key stretching. The cost is deliberately not read from the file:
// a crafted file could otherwise make the reader allocate gigabytes before it fails.
inline constexpr unsigned char kMagic[4] = {'Q', 'E', 'L', 'E'};
inline constexpr std::uint8_t kVersion = 1;

inline constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;
inline constexpr std::size_t kStreamHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
inline constexpr std::size_t kKeyBytes = crypto_secretstream_xchacha20poly1305_KEYBYTES;

// Magic, version and salt: these bytes are bound to the first chunk as its additional data,
// so a file whose version or magic was changed fails as a whole even where the change would
// not alter the key.
inline constexpr std::size_t kPrefixBytes = sizeof kMagic + 1 + kSaltBytes;
inline constexpr std::size_t kHeaderBytes = kPrefixBytes + kStreamHeaderBytes;

// Plain bytes per chunk. Every chunk but the last holds exactly this many, so a reader knows
// where each chunk ends without a length field an attacker could play with.
inline constexpr std::size_t kChunkBytes = 64 * 1024;
inline constexpr std::size_t kChunkOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
inline constexpr std::size_t kSealedChunkBytes = kChunkBytes + kChunkOverhead;

// The key text is stretched with Argon2id at libsodium's "interactive" cost. The numbers are
// written out rather than taken from libsodium's constants: they are part of version 1, and a
// later libsodium that raised its interactive cost must not make existing files unreadable.
inline constexpr int kKeyAlgorithm = crypto_pwhash_ALG_ARGON2ID13;
inline constexpr unsigned long long kKeyOpsLimit = 2;
inline constexpr std::size_t kKeyMemLimit = 64u * 1024 * 1024;

static_assert(kHeaderBytes == 45, "the documented header is 45 bytes");
static_assert(kChunkOverhead == 17, "the documented chunk overhead is 17 bytes");
static_assert(kKeyBytes == 32, "a stretched key is 32 bytes");

}  // namespace qel
