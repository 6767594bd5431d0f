// A fake controller with the library connected to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/process_link.h"
#include "fake_controller.h"
#include "kro.h"
#include "wire/setting_items.h"

namespace kro::testing {

class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override { KRO_SockDisconnect(); }

  // Connects to `fake` and checks the connect succeeded.
  void Connect(FakeController& fake, int32_t option = 0) {
    ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), option), KRO_OK);
  }

  FakeController fake;
};

// A copy of the listener-written values of the process's link, taken under the status lock.
inline StatusState StatusNow() {
  return ProcessLink().withStatus([](StatusState& status) { return status; });
}

// Polls `done` until it holds or `timeout` passes; for effects of the listener thread.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A local item (or any item) read as a text; "<failed>" when the read fails.
inline std::string Item(int32_t item) {
  char value[256] = {};
  uint32_t length = 0;
  if (KRO_GetCtrInfo(item, 0, value, &length) != KRO_OK) return "<failed>";
  return std::string(value, length);
}

}  // namespace kro::testing
