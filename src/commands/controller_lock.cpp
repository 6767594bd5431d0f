/*
 * Hashes the password, sends the digest text under the given command word and, once the controller
 * answers 0, records the new state in the link's lock flag. Locking and unlocking share this one
 * path and differ only in the word and the flag value.
 */
#include "commands/controller_lock.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "files/md5.h"

namespace kro {

namespace {

Result ChangeLock(LinkState& link, std::string_view word, const char* password, std::int32_t flagOnSuccess) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (password == nullptr) return KRO_E_INVALID_ARGUMENT;
  const std::size_t length = std::strlen(password);
  // The digest call takes a signed 32-bit length, so a longer password would be narrowed to a
  // wrong count.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return KRO_E_INVALID_ARGUMENT;

  // Digested here, before the exchange takes the send lock.
  char digest[33];
  BufferDigest(password, static_cast<std::int32_t>(length), digest);
  const Result code = ExchangeForCode(link, CommandText(word).raw(std::string_view(digest, 32)), word);
  if (code == KRO_OK) link.setLockFlag(flagOnSuccess);
  return code;
}

}  // namespace

Result CtrlLock(LinkState& link, const char* password) { return ChangeLock(link, "LockController", password, 1); }

Result CtrlUnlock(LinkState& link, const char* password) {
  return ChangeLock(link, "UnlockController", password, 0); }

}  // namespace kro
