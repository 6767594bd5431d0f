#include "commands/settings.h"

#include <charconv>
#include <mutex>

#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"

namespace kro {

namespace {

// The items the library answers from its own state; false for items of the controller.
bool ReadLocalItem(std::int32_t item, std::string& value) {
  LinkState& link = Link();
  switch (item) {
    case 3:
      value = std::to_string(link.connectionState.load());
      return true;
    case 7: {
      std::lock_guard<std::mutex> hold(link.statusLock);
      value = link.status.lastErrorCode;
      return true;
    }
    case 8: {
      std::lock_guard<std::mutex> hold(link.statusLock);
      value = std::move(link.status.lastErrorText);
      link.status.lastErrorText.clear();
      return true;
    }
    case 32: {
      std::lock_guard<std::mutex> hold(link.statusLock);
      value = link.status.controllerStatus;
      return true;
    }
    case 33: {
      std::uint64_t count;
      {
        std::lock_guard<std::mutex> hold(link.statusLock);
        count = link.status.receivedBytes;
      }
      char digits[24];
      value.assign(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Result GetCtrInfo(std::int32_t item, std::int32_t subIndex, std::string& value) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  if (ReadLocalItem(item, value)) return KRO_OK;

  FieldReply reply;
  const Result r = ExchangeForFields(CommandText("GetVeskInfo").field(item).field(subIndex), "GetVeskInfo", 2, reply);
  if (r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  value = std::string(reply[1]);
  return KRO_OK;
}

Result SetCtrInfo(std::int32_t item, std::string_view value) {
  if (item == 3) {
    const auto requested = static_cast<std::uint32_t>(AtoiClassic(value));
    if (requested > 2) return KRO_E_INVALID_ARGUMENT;
    Link().connectionState = static_cast<std::int32_t>(requested);
    return KRO_OK;
  }
  // The item goes out unsigned: a negative item is sent as its two's-complement value.
  CommandText text("SetVeskInfo");
  text.number(static_cast<std::uint32_t>(item)).separator().raw(value);
  return ExchangeForCode(text, "SetVeskInfo");
}

Result GetMotionInfo(std::uint32_t group, std::int32_t index, std::string& data) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  ReplyRecord reply;
  const Result r = Exchange(CommandText("GetMotionVars").field(static_cast<std::int32_t>(group)).field(index),
                            "GetMotionVars", reply);
  if (r != KRO_OK) return r;
  const std::string_view body = reply.body;
  const Result code = CodeOf(body.substr(0, 8));
  if (code != KRO_OK) return code;
  // The data follows the code and one separator and may itself hold "|".
  data = body.size() > 9 ? std::string(body.substr(9)) : std::string();
  return KRO_OK;
}

Result SetMotionInfo(std::uint32_t group, std::uint32_t index, std::string_view data) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  CommandText text("SetMotionVars");
  text.field(static_cast<std::int32_t>(group)).field(static_cast<std::int32_t>(index)).raw(data);
  return ExchangeForCode(text, "SetMotionVars");
}

}  // namespace kro
