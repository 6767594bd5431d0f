// The controller lock: lock, unlock.
#include <string>

#include "command.h"
#include "kro.h"
#include "password.h"

namespace kro::cli {

namespace {

Handler LockHandler(std::uint32_t (KRO_CALL* call)(KRO_Link*, const char*), bool locking) {
  return [call, locking](Context& ctx) {
    // The password is read before connecting, so a slow typist holds no link open. A lock
    // may set the password (the first lock of a controller without one does), and a typo
    // nobody saw would lock the controller for good: on a terminal it is asked twice.
    // On several controllers it is asked for once, by the first that needs it, for all.
    const std::string password = ctx.shared("password", [locking] {
      return locking ? ReadSecret("Password: ", "password", "Password again: ") : ReadPassword("Password: ");
    });
    ctx.connect();
    ctx.check(call(ctx.link(), password.c_str()));
    if (ctx.json()) ctx.out().object(Json::Object({{"locked", locking}}));
  };
}

}  // namespace

std::vector<Command> LockCommands() {
  return {
      {"lock", "", "lock the controller with a password",
       "Locks the controller. The password is asked for twice at a prompt without echo (the\n"
       "two entries must agree), or read as the first line of standard input when that is\n"
       "not a terminal; it is never taken from the command line. Only its MD5 digest is\n"
       "sent. A controller without a password takes the first one it is locked with. While\n"
       "the controller is locked it refuses the debugger, writing globals and file transfers\n"
       "to it. A simulator whose password is lost is unlocked by 'kill -USR1' (kro-sim(1)).",
       {"kroctl lock", "printf '%s\\n' \"$secret\" | kroctl lock"}, {}, 0, 0, LockHandler(KRO_LinkCtrlLock, true)},
      {"unlock", "", "unlock the controller",
       "Unlocks the controller with the password it was locked with, read as for 'lock'.",
       {"kroctl unlock", "kroctl unlock < password.txt"}, {}, 0, 0, LockHandler(KRO_LinkCtrlUnlock, false)},
  };
}

}  // namespace kro::cli
