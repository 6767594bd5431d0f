// Link handles in tests: an owned handle, its options, and the detail of its last failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "kro.h"

namespace kro::testing {

// The options of a handle with the given deadlines (0: the default).
inline KRO_LinkOptions HandleOptionsWith(uint32_t connectMs, uint32_t probeMs = 0, uint32_t sendLockMs = 0) {
  KRO_LinkOptions options{};
  options.size = sizeof options;
  KRO_LinkDefaultOptions(&options);
  if (connectMs != 0) options.connectTimeoutMs = connectMs;
  if (probeMs != 0) options.probeTimeoutMs = probeMs;
  if (sendLockMs != 0) options.sendLockWaitMs = sendLockMs;
  return options;
}

// A handle destroyed with the test (unless the test destroys it itself and says so).
class OwnedLink {
 public:
  explicit OwnedLink(const KRO_LinkOptions* options = nullptr) {
    EXPECT_EQ(KRO_LinkCreate(options, &link_), KRO_OK);
  }
  ~OwnedLink() {
    if (link_ != nullptr) KRO_LinkDestroy(link_);
  }
  OwnedLink(const OwnedLink&) = delete;
  OwnedLink& operator=(const OwnedLink&) = delete;

  KRO_Link* get() const { return link_; }
  operator KRO_Link*() const { return link_; }
  // The test destroyed it.
  void release() { link_ = nullptr; }

  // The calling thread's detail of its last failure on this handle.
  std::string detail(uint32_t waitMs = 0) const {
    char text[2048];
    uint32_t length = 0;
    if (KRO_LinkGetDetail(link_, waitMs, text, sizeof text, &length) != KRO_OK) return "<failed>";
    return std::string(text, length);
  }

  // A setting or local item as a text; "<failed>" when the read fails.
  std::string item(int32_t item) const {
    char value[256];
    uint32_t length = 0;
    if (KRO_LinkGetCtrInfoSized(link_, item, 0, value, sizeof value, &length) != KRO_OK) return "<failed>";
    return std::string(value, length);
  }

 private:
  KRO_Link* link_ = nullptr;
};

// A one-shot gate: threads wait until it opens.
class Latch {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> hold(lock_);
    return opened_.wait_for(hold, timeout, [this] { return open_; });
  }
  bool isOpen() {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kro::testing
