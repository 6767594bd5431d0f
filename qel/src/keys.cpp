#include "keys.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace qel {

namespace {

// Enough for the key texts of a few projects and the salts of the files a controller side
// opens; past that the least recently used key is derived again when it is next needed.
constexpr std::size_t kSlots = 32;

constexpr std::size_t kKeyTextIdBytes = crypto_generichash_BYTES;

struct Slot {
  // A keyed hash of the key text rather than the text: the cache needs to recognise a key
  // text, not to hold it.
  unsigned char keyTextId[kKeyTextIdBytes];
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  // 0 for an empty slot; otherwise the tick of its last use.
  std::uint64_t lastUse;
  // This slot's salt is the one encryption uses for its key text.
  bool sealing;
};

// Everything secret in one sodium_malloc'd block: kept out of swap where the system allows,
// fenced by guard pages, and wiped when freed.
struct Secrets {
  unsigned char idKey[crypto_generichash_KEYBYTES];
  Slot slots[kSlots];
};

class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  // At exit, or when the library is unloaded, the keys are wiped with the block.
  ~KeyCache() {
    if (secrets_ != nullptr) sodium_free(secrets_);
  }

  // The slot for sealing under `keyText`: its salt and key. The lock is held for the whole
  // derivation, so that threads encrypting with one new key text wait for a single
  // derivation instead of each running their own (and each taking 64 MiB).
  bool beginSealing(const char* keyText, unsigned char salt[kSaltBytes], unsigned char header[kStreamHeaderBytes],
                    StreamState& state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    unsigned char id[kKeyTextIdBytes];
    if (!identify(keyText, id)) return false;
    Slot* slot = find(id, nullptr);
    if (slot == nullptr) {
      slot = victim();
      randombytes_buf(slot->salt, kSaltBytes);
      if (!derive(*slot, keyText, id)) return false;
      slot->sealing = true;
    }
    slot->lastUse = ++tick_;
    std::memcpy(salt, slot->salt, kSaltBytes);
    return crypto_secretstream_xchacha20poly1305_init_push(&state, header, slot->key) == 0;
  }

  bool beginOpening(const char* keyText, const unsigned char salt[kSaltBytes],
                    const unsigned char header[kStreamHeaderBytes], StreamState& state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    unsigned char id[kKeyTextIdBytes];
    if (!identify(keyText, id)) return false;
    Slot* slot = find(id, salt);
    if (slot == nullptr) {
      slot = victim();
      std::memcpy(slot->salt, salt, kSaltBytes);
      if (!derive(*slot, keyText, id)) return false;
      slot->sealing = false;
    }
    slot->lastUse = ++tick_;
    return crypto_secretstream_xchacha20poly1305_init_pull(&state, header, slot->key) == 0;
  }

  void forget() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (secrets_ != nullptr) sodium_memzero(secrets_->slots, sizeof secrets_->slots);
  }

  std::uint64_t derivations() const { return derivations_.load(); }

 private:
  // Allocates the block on first use (libsodium must be initialised by then) and writes the
  // key text's id. False when libsodium or the memory is not there.
  bool identify(const char* keyText, unsigned char id[kKeyTextIdBytes]) {
    if (!SodiumReady()) return false;
    if (secrets_ == nullptr) {
      secrets_ = static_cast<Secrets*>(sodium_malloc(sizeof(Secrets)));
      if (secrets_ == nullptr) return false;
      sodium_memzero(secrets_, sizeof(Secrets));
      crypto_generichash_keygen(secrets_->idKey);
    }
    return crypto_generichash(id, kKeyTextIdBytes, reinterpret_cast<const unsigned char*>(keyText),
                              std::strlen(keyText), secrets_->idKey, sizeof secrets_->idKey) == 0;
  }

  // The slot of this key text with this salt, or, with no salt, its sealing slot.
  Slot* find(const unsigned char id[kKeyTextIdBytes], const unsigned char* salt) {
    for (Slot& slot : secrets_->slots) {
      if (slot.lastUse == 0 || sodium_memcmp(slot.keyTextId, id, kKeyTextIdBytes) != 0) continue;
      if (salt == nullptr ? slot.sealing : std::memcmp(slot.salt, salt, kSaltBytes) == 0) return &slot;
    }
    return nullptr;
  }

  // An empty slot, else the least recently used one, wiped.
  Slot* victim() {
    Slot* oldest = &secrets_->slots[0];
    for (Slot& slot : secrets_->slots) {
      if (slot.lastUse < oldest->lastUse) oldest = &slot;
    }
    sodium_memzero(oldest, sizeof(Slot));
    return oldest;
  }

  // Stretches `keyText` with the slot's salt into the slot. A slot whose derivation failed is
  // left empty.
  bool derive(Slot& slot, const char* keyText, const unsigned char id[kKeyTextIdBytes]) {
    derivations_.fetch_add(1);
    if (crypto_pwhash(slot.key, kKeyBytes, keyText, std::strlen(keyText), slot.salt, kKeyOpsLimit, kKeyMemLimit,
                      kKeyAlgorithm) != 0) {
      sodium_memzero(&slot, sizeof(Slot));
      return false;
    }
    std::memcpy(slot.keyTextId, id, kKeyTextIdBytes);
    return true;
  }

  std::mutex mutex_;
  Secrets* secrets_ = nullptr;
  std::uint64_t tick_ = 0;
  std::atomic<std::uint64_t> derivations_{0};
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

bool SodiumReady() {
  // sodium_init is safe to call from several threads, but once is all it takes.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool BeginSealing(const char* keyText, unsigned char salt[kSaltBytes], unsigned char header[kStreamHeaderBytes],
                  StreamState& state) {
  return Cache().beginSealing(keyText, salt, header, state);
}

bool BeginOpening(const char* keyText, const unsigned char salt[kSaltBytes],
                  const unsigned char header[kStreamHeaderBytes], StreamState& state) {
  return Cache().beginOpening(keyText, salt, header, state);
}

std::uint64_t DerivationCount() { return Cache().derivations(); }

void ForgetKeys() { Cache().forget(); }

}  // namespace qel
