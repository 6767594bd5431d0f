// Locking and unlocking the controller with a password.
#pragma once

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// Send the MD5 digest text of `password` (never the password) after "LockController|"
// resp. "UnlockController|", with no separator after it. Refuse state 0; then a null password
// is KRO_E_INVALID_ARGUMENT. The controller judges the password: on its code 0 the lock flag
// becomes 1 resp. 0, on any other code it stays as it was.
Result CtrlLock(LinkState& link, const char* password);
Result CtrlUnlock(LinkState& link, const char* password);

}  // namespace kro
