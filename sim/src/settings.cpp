/*
 * Answers reads of numbered items from three sources: values fixed at construction or compile
 * time, the password lock, and state kept under a mutex. A write reaches only the map, once the
 * fixed items have been refused; the two ports change through setDataPorts instead.
 */
#include "settings.h"

#include "identity.h"
#include "wire/setting_items.h"
#include "wire_format.h"

namespace kro::sim {

Settings::Settings(int axisCount, const PasswordLock& lock) : axisCount_(axisCount), lock_(lock) {
  // The connect option reads 0 until a host writes one.
  written_[setting::kConnectOption] = "0";
}

// Must name every item that read() answers ahead of the map: one left out would accept a write
// with kOk yet go on reading as before.
bool Settings::fixed(std::int64_t item) {
  switch (item) {
    case kModelItem: case kFirmwareItem: case kSerialItem: case kAxisCountItem: case setting::kLockState:
    case kMaxTasksItem: case setting::kData1Port: case setting::kData2Port:
      return true;
    default:
      return false;
  }
}

Code Settings::read(std::int64_t item, std::string& value) const {
  switch (item) {
    case kModelItem: value = kModel; return kOk;
    case kFirmwareItem: value = kFirmwareVersion; return kOk;
    case kSerialItem: value = kSerialNumber; return kOk;
    case kAxisCountItem: value = FormatInteger(axisCount_); return kOk;
    case setting::kLockState: value = lock_.locked() ? "1" : "0"; return kOk;
    case kMaxTasksItem: value = FormatInteger(kMaxTasks); return kOk;
    default: break;
  }
  // Taken only from here on, so the items above are answered without waiting for this mutex;
  // axisCount_ is const and needs none.
  std::lock_guard<std::mutex> hold(mutex_);
  switch (item) {
    case setting::kData1Port: value = FormatInteger(data1Port_); return kOk;
    case setting::kData2Port: value = FormatInteger(data2Port_); return kOk;
    default: break;
  }
  const auto found = written_.find(item);
  if (found == written_.end()) return kNotFound;
  value = found->second;
  return kOk;
}

Code Settings::write(std::int64_t item, std::string_view value) {
  if (fixed(item)) return kReadOnly;
  // A value is sent back as one reply field, so it can hold no separator.
  if (value.find('|') != std::string_view::npos || value.size() > kMaxValueLength) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces any earlier value. An empty text is stored too, and then reads back as kOk rather
  // than kNotFound.
  written_[item] = std::string(value);
  return kOk;
}

void Settings::setDataPorts(std::uint16_t data1, std::uint16_t data2) {
  std::lock_guard<std::mutex> hold(mutex_);
  data1Port_ = data1;
  data2Port_ = data2;
}

}  // namespace kro::sim
