// The controller lock: lock, unlock.
#include <string>

#include "command.h"
#include "kro.h"
#include "password.h"

namespace kro::cli {

namespace {

Handler LockHandler(std::uint32_t (*call)(const char*), bool locking) {
  return [call, locking](Context& ctx) {
    // The password is read before connecting, so a slow typist holds no link open.
    const std::string password = ReadPassword("Password: ");
    ctx.connect();
    ctx.check(call(password.c_str()));
    if (ctx.json()) ctx.out().object(Json::Object({{"locked", locking}}));
  };
}

}  // namespace

std::vector<Command> LockCommands() {
  return {
      {"lock", "", "lock the controller with a password",
       "Locks the controller. The password is asked for at a prompt without echo, or read\n"
       "as the first line of standard input when that is not a terminal; it is never taken\n"
       "from the command line. Only its MD5 digest is sent. While the controller is locked\n"
       "it refuses the debugger, writing globals and file transfers to it.",
       {"kroctl lock", "printf '%s\\n' \"$secret\" | kroctl lock"}, {}, 0, 0, LockHandler(KRO_CtrlLock, true)},
      {"unlock", "", "unlock the controller",
       "Unlocks the controller with the password it was locked with, read as for 'lock'.",
       {"kroctl unlock", "kroctl unlock < password.txt"}, {}, 0, 0, LockHandler(KRO_CtrlUnlock, false)},
  };
}

}  // namespace kro::cli
