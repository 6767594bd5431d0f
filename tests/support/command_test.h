// Helpers for protocol tests of the controller commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {

// A fake controller that reports itself locked (setting 5 is "1") at connect.
inline FakeController::Options LockedController() {
  FakeController::Options options;
  options.lockState = "1";
  return options;
}

// Sets the connection state the way a host does, through setting 3.
inline void SetState(int state) {
  const char digit = static_cast<char>('0' + state);
  ASSERT_EQ(KRO_SetCtrInfo(setting::kConnectionState, &digit, 1), KRO_OK);
}

// A caller's text buffer and its length as an export receives them, prefilled so that a test
// sees exactly what was written: the text without a terminator and its length, or nothing.
struct CallerText {
  static constexpr uint32_t kUntouched = 0x5EED;
  char bytes[16];
  uint32_t length = kUntouched;
  CallerText() { std::memset(bytes, '#', sizeof bytes); }

  // `expected` null: neither the buffer nor the length may have been written.
  void ExpectHolds(const char* expected, const std::string& label) const {
    const std::string text = expected != nullptr ? expected : "";
    ASSERT_LE(text.size(), sizeof bytes);
    EXPECT_EQ(length, expected != nullptr ? text.size() : kUntouched) << label;
    EXPECT_EQ(std::string(bytes, sizeof bytes), text + std::string(sizeof bytes - text.size(), '#')) << label;
  }
};

// Every command `fake` received after the connect-time settings and before this call. A
// marker exchange is made in state 1 (and the state put back) and waited for, so commands
// that were refused can be shown never to have been sent at all.
std::vector<std::string> SentSoFar(FakeController& fake);

}  // namespace kro::testing
