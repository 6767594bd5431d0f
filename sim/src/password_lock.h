// The controller's lock: the password (as the digest of its bytes) and whether the controller
// is locked. A part of its own because nearly every command asks it first (those refused while
// locked, every file received), and none of them should wait behind anything else for that.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "result_codes.h"

namespace kro::sim {

class PasswordLock {
 public:
  // An empty digest means no password until the first lock chooses one.
  PasswordLock(std::string digest, bool locked) : password_(std::move(digest)), locked_(locked) {}

  bool locked() const;
  // kBadArgument for a digest that is not 32 lowercase hexadecimal digits, kWrongPassword
  // once a password is set and this is another one.
  Code lock(std::string_view digest);
  Code unlock(std::string_view digest);
  // Forgets the password and unlocks: the way out of a lock whose password nobody knows.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::string password_;
  bool locked_;
};

}  // namespace kro::sim
