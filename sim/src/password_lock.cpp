#include "password_lock.h"

#include "wire_format.h"

namespace kro::sim {

bool PasswordLock::locked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return locked_;
}

Code PasswordLock::lock(std::string_view digest) {
  if (!IsDigestText(digest)) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  // The first lock chooses the password; from then on only that password locks or unlocks.
  if (!password_.empty() && password_ != digest) return kWrongPassword;
  password_ = std::string(digest);
  locked_ = true;
  return kOk;
}

Code PasswordLock::unlock(std::string_view digest) {
  if (!IsDigestText(digest)) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!password_.empty() && password_ != digest) return kWrongPassword;
  locked_ = false;
  return kOk;
}

void PasswordLock::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  password_.clear();
  locked_ = false;
}

}  // namespace kro::sim
