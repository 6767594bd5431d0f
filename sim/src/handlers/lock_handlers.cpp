// The lock: LockController, UnlockController.
#include "handlers/handlers.h"

namespace kro::sim::handlers {

namespace {

// "Word|" and the password's digest, with no separator after it.
void ChangeLock(const Request& r, CommandStream& s, PasswordLock& lock, Code (PasswordLock::*change)(std::string_view)) {
  std::string_view digest;
  s.reply(CodeReply(r.name, r.rest(0, digest) ? (lock.*change)(digest) : kBadArgument));
}

}  // namespace

void Lock(const Request& r, HandlerContext& c, CommandStream& s) {
  ChangeLock(r, s, c.controller.passwordLock(), &PasswordLock::lock);
}

void Unlock(const Request& r, HandlerContext& c, CommandStream& s) {
  ChangeLock(r, s, c.controller.passwordLock(), &PasswordLock::unlock);
}

}  // namespace kro::sim::handlers
