// Locking and unlocking the controller through the library.
#include <gtest/gtest.h>

#include "files/md5.h"
#include "sim_fixture.h"

namespace kro::e2e {
namespace {

// Checks that a locked controller refuses writes and downloads with KRO_E_LOCKED until the right
// password is given. The lock is either set during the session or configured in options, which has
// to be filled in before StartAndConnect.
class Lock : public SimTest {};

TEST_F(Lock, LockAndUnlockWithThePassword) {
  StartAndConnect();
  ASSERT_EQ(KRO_CtrlLock("secret"), KRO_OK);
  EXPECT_EQ(Item(setting::kLockState), "1");
  const double value[1] = {1};
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, value), KRO_E_LOCKED);
  EXPECT_EQ(KRO_CtrlUnlock("wrong"), kSimWrongPassword);
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, value), KRO_E_LOCKED) << "the flag stays";
  // A host that connects now learns the lock from setting 5.
  ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
  ASSERT_EQ(Connect(), KRO_OK);
  // The new connection gave no password and made no lock call, so this refusal shows that the lock
  // outlives the host that set it.
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, value), KRO_E_LOCKED);
  ASSERT_EQ(KRO_CtrlUnlock("secret"), KRO_OK);
  EXPECT_EQ(Item(setting::kLockState), "0");
  EXPECT_EQ(KRO_CtrlSetGlobalVars(0, 0, 1, value), KRO_OK);
  EXPECT_EQ(KRO_CtrlLock("another"), kSimWrongPassword) << "the password, once chosen, stays";
}

TEST_F(Lock, StartsLockedWithAConfiguredPassword) {
  char digest[33];
  // The simulator is given the digest of the password, while KRO_CtrlUnlock takes the password
  // itself.
  BufferDigest("pw", 2, digest);
  options.passwordDigest = digest;
  options.locked = true;
  StartAndConnect();
  WritePc("a.txt", "abc");
  EXPECT_EQ(KRO_FileDownload(pc.c_str(), "a.txt"), KRO_E_LOCKED);
  ASSERT_EQ(KRO_CtrlUnlock("pw"), KRO_OK);
  EXPECT_EQ(KRO_FileDownload(pc.c_str(), "a.txt"), KRO_OK);
}

}  // namespace
}  // namespace kro::e2e
