#include "commands/settings.h"

#include <charconv>
#include <cstring>

#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "wire/command_text.h"
#include "wire/numbers.h"
#include "wire/reply_readers.h"
#include "wire/setting_items.h"

namespace kro {

namespace {

// The items the library answers from its own state; false for items of the controller.
bool ReadLocalItem(LinkState& link, std::int32_t item, std::string& value) {
  switch (item) {
    case setting::kConnectionState:
      value = std::to_string(link.state());
      return true;
    case setting::kLastErrorCode:
      value = link.withStatus([](StatusState& status) { return status.lastErrorCode; });
      return true;
    case setting::kLastErrorText:
      value = link.withStatus([](StatusState& status) { return std::exchange(status.lastErrorText, {}); });
      return true;
    case setting::kControllerStatus:
      value = link.withStatus([](StatusState& status) { return status.controllerStatus; });
      return true;
    case setting::kReceivedBytes: {
      const std::uint64_t count = link.withStatus([](StatusState& status) { return status.receivedBytes; });
      char digits[24];
      value.assign(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Result ReadSetting(Exchange& exchange, std::int32_t item, std::int32_t subIndex, std::string& value) {
  FieldReply reply;
  const Result r =
      ExchangeForFields(exchange, CommandText("GetVeskInfo").field(item).field(subIndex), "GetVeskInfo", 2, reply);
  if (r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  value = std::string(reply[1]);
  return KRO_OK;
}

Result WriteSetting(Exchange& exchange, std::int32_t item, std::string_view value) {
  // The item goes out unsigned: a negative item is sent as its two's-complement value.
  CommandText text("SetVeskInfo");
  text.number(static_cast<std::uint32_t>(item)).separator().raw(value);
  return ExchangeForCode(exchange, text, "SetVeskInfo");
}

Result GetCtrInfo(LinkState& link, std::int32_t item, std::int32_t subIndex, char* value, std::uint32_t* valueLength) {
  if (valueLength != nullptr) *valueLength = 0;
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (AnyNull(value, valueLength)) return KRO_E_INVALID_ARGUMENT;

  std::string text;
  if (!ReadLocalItem(link, item, text)) {
    Exchange exchange = Exchange::Begin(link);
    if (!exchange) return exchange.refusal();
    if (const Result r = ReadSetting(exchange, item, subIndex, text); r != KRO_OK) return r;
  }
  WriteToCaller(text, value, valueLength);
  return KRO_OK;
}

Result SetCtrInfo(LinkState& link, std::int32_t item, const char* value, std::uint32_t length) {
  const std::string_view text(value == nullptr ? "" : value, value == nullptr ? 0 : strnlen(value, length));
  if (item == setting::kConnectionState) {
    const auto requested = static_cast<std::uint32_t>(AtoiClassic(text));
    if (requested > 2) return KRO_E_INVALID_ARGUMENT;
    link.setState(static_cast<std::int32_t>(requested));
    return KRO_OK;
  }
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return WriteSetting(exchange, item, text);
}

Result GetMotionInfo(LinkState& link, std::uint32_t group, std::int32_t index, char* data) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (data == nullptr) return KRO_E_INVALID_ARGUMENT;
  ReplyRecord reply;
  const Result r = ExchangeForReply(
      link, CommandText("GetMotionVars").field(static_cast<std::int32_t>(group)).field(index), "GetMotionVars", reply);
  if (r != KRO_OK) return r;
  const MotionData motion = ReadMotionData(reply.body);
  if (motion.code != KRO_OK) return motion.code;
  if (!motion.data.empty()) std::memcpy(data, motion.data.data(), motion.data.size());
  return KRO_OK;
}

Result SetMotionInfo(LinkState& link, std::uint32_t group, std::uint32_t index, const char* data, std::int32_t length) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (length < 0 || (data == nullptr && length > 0)) return KRO_E_INVALID_ARGUMENT;
  CommandText text("SetMotionVars");
  text.field(static_cast<std::int32_t>(group))
      .field(static_cast<std::int32_t>(index))
      .raw(std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(length)));
  return ExchangeForCode(link, text, "SetMotionVars");
}

}  // namespace kro
