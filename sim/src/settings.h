// The controller's settings ("items" of GetVeskInfo and SetVeskInfo): the fixed ones that
// describe the controller, the lock state, the data channel ports, and whatever else a host
// writes. A part of its own, so that a host connecting (which exchanges four settings) never
// waits behind a running program.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "password_lock.h"
#include "result_codes.h"

namespace kro::sim {

class Settings {
 public:
  // The items only the simulator answers; those the library itself reads or writes are in
  // wire/setting_items.h.
  static constexpr std::int64_t kModelItem = 0;
  static constexpr std::int64_t kFirmwareItem = 1;
  static constexpr std::int64_t kSerialItem = 2;
  static constexpr std::int64_t kAxisCountItem = 4;
  static constexpr std::int64_t kMaxTasksItem = 6;
  // A written value goes back as one reply field.
  static constexpr std::size_t kMaxValueLength = 1024;

  // `lock` answers the lock state item; it must outlive the settings.
  Settings(int axisCount, const PasswordLock& lock);

  // kNotFound for an item that is neither fixed nor written yet.
  Code read(std::int64_t item, std::string& value) const;
  // kReadOnly for the fixed items, kBadArgument for a value that could not be read back.
  Code write(std::int64_t item, std::string_view value);
  void setDataPorts(std::uint16_t data1, std::uint16_t data2);

 private:
  static bool fixed(std::int64_t item);

  const int axisCount_;
  const PasswordLock& lock_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::string> written_;
  std::uint16_t data1Port_ = 0;
  std::uint16_t data2Port_ = 0;
};

}  // namespace kro::sim
