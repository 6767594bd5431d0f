// The controller lock against the fake controller: the password travels only as its MD5
// digest, and the library's lock flag follows the controller's answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_test.h"
#include "reference_md5.h"
#include "api/process_link.h"

namespace kro::testing {
namespace {

std::string Md5Text(const std::string& bytes) { return ReferenceMd5(bytes); }

using ControllerLock = LinkTest;

TEST_F(ControllerLock, ThePasswordTravelsAsItsDigestAndTheFlagFollows) {
  Connect(fake);
  std::vector<std::string> expected;
  for (const std::string password : {"", "secret", "\xe4\xf6\xfc\xff\x80 Pa\xdf"}) {
    EXPECT_EQ(KRO_CtrlLock(password.c_str()), KRO_OK);
    EXPECT_EQ(ProcessLink().lockFlag(), 1);
    EXPECT_EQ(KRO_CtrlUnlock(password.c_str()), KRO_OK);
    EXPECT_EQ(ProcessLink().lockFlag(), 0);
    expected.push_back("LockController|" + Md5Text(password));
    expected.push_back("UnlockController|" + Md5Text(password));
  }
  EXPECT_EQ(SentSoFar(fake), expected);
  EXPECT_EQ(expected[0], "LockController|d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(ControllerLock, ANonZeroCodeLeavesTheFlag) {
  Connect(fake);
  const struct {
    const char* payload;
    uint32_t code;
  } cases[] = {{"LockController|00000007", 7}, {"LockController|00000000|", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    fake.reply("LockController", c.payload);
    EXPECT_EQ(KRO_CtrlLock("pw"), c.code) << c.payload;
    EXPECT_EQ(ProcessLink().lockFlag(), 0) << c.payload;
  }
}

TEST_F(ControllerLock, UnlockingALockedControllerLetsTheRefusedCommandsThrough) {
  FakeController locked(LockedController());
  locked.reply("UnlockController", "UnlockController|90000004");
  Connect(locked);
  EXPECT_EQ(KRO_CtrlUnlock("wrong"), KRO_E_LOCKED);  // the controller's own code
  EXPECT_EQ(ProcessLink().lockFlag(), 1);
  EXPECT_EQ(KRO_RtDbDeletepoints("main"), KRO_E_LOCKED);
  locked.reply("UnlockController", "UnlockController|00000000");
  EXPECT_EQ(KRO_CtrlUnlock("right"), KRO_OK);
  EXPECT_EQ(ProcessLink().lockFlag(), 0);
  EXPECT_EQ(KRO_RtDbDeletepoints("main"), KRO_OK);
}

TEST_F(ControllerLock, State2SendsState0RefusesBeforeThePassword) {
  Connect(fake);
  SetState(2);
  EXPECT_EQ(KRO_CtrlLock("pw"), KRO_OK);
  EXPECT_EQ(KRO_CtrlUnlock("pw"), KRO_OK);
  EXPECT_EQ(KRO_CtrlLock(nullptr), KRO_E_INVALID_ARGUMENT);
  SetState(0);
  EXPECT_EQ(KRO_CtrlLock("pw"), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(KRO_CtrlUnlock(nullptr), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(SentSoFar(fake), (std::vector<std::string>{"LockController|" + Md5Text("pw"),
                                                       "UnlockController|" + Md5Text("pw")}));
}

}  // namespace
}  // namespace kro::testing
