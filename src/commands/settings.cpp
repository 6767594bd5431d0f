/*
 * Reads and writes controller settings and motion data, choosing for each setting between the
 * link's own state and an exchange with the controller. Reads into a caller's buffer first look
 * for a reply held from an earlier attempt, then ask the controller, and hand the whole body back
 * for holding along with the value. The setting pair that works on an open exchange lets several
 * commands run under one exchange, while the other calls start their own.
 */
#include "commands/settings.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "protocol/exchange.h"
#include "protocol/field_query.h"
#include "wire/command_text.h"
#include "wire/numbers.h"
#include "wire/reply_readers.h"
#include "wire/setting_items.h"

namespace kro {

namespace {

CommandText SettingQuery(std::int32_t item, std::int32_t subIndex) {
  CommandText text("GetVeskInfo");
  text.field(item).field(subIndex);
  return text;
}

// The items the library answers from its own state, into the caller's buffer; nothing for
// items of the controller. The last error text is taken away only when it fits.
std::optional<Result> PutLocalItem(LinkState& link, std::int32_t item, const CallerBuffer& out) {
  switch (item) {
    case setting::kConnectionState:
      return out.put(std::to_string(link.state()));
    case setting::kLastErrorCode:
      return link.withStatus([&](StatusState& status) { return out.put(status.lastErrorCode); });
    case setting::kLastErrorText:
      // Copying and clearing happen in one status access, so an error text stored in between
      // cannot be lost.
      return link.withStatus([&](StatusState& status) {
        const Result r = out.put(status.lastErrorText);
        if (r == KRO_OK) status.lastErrorText.clear();
        return r;
      });
    case setting::kControllerStatus:
      return link.withStatus([&](StatusState& status) { return out.put(status.controllerStatus); });
    case setting::kReceivedBytes: {
      const std::uint64_t count = link.withStatus([](StatusState& status) { return status.receivedBytes; });
      // The largest 64-bit count has 20 digits, so the conversion cannot run out of room.
      char digits[24];
      return out.put(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, count).ptr - digits));
    }
    default:
      // Tells the caller to ask the controller; a local item whose put fails still returns a
      // result, and so is never sent.
      return std::nullopt;
  }
}

}  // namespace

Result ReadSetting(Exchange& exchange, std::int32_t item, std::int32_t subIndex, std::string& value) {
  FieldReply reply;
  const Result r = ExchangeForFields(exchange, SettingQuery(item, subIndex), "GetVeskInfo", 2, reply);
  if (r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  // Assigned only after both the exchange and the controller's code have succeeded; the copy does
  // not depend on the local reply.
  value = std::string(reply[1]);
  return KRO_OK;
}

Result WriteSetting(Exchange& exchange, std::int32_t item, std::string_view value) {
  // The item goes out unsigned: a negative item is sent as its two's-complement value.
  CommandText text("SetVeskInfo");
  // For example, item -1 goes out as 4294967295, whereas SettingQuery sends it as -1.
  text.number(static_cast<std::uint32_t>(item)).separator().raw(value);
  return ExchangeForCode(exchange, text, "SetVeskInfo");
}

Result GetCtrInfo(LinkState& link, std::int32_t item, std::int32_t subIndex, const CallerBuffer& value) {
  // Cleared ahead of the checks, so that a refused call also reports length 0.
  if (value.length != nullptr) *value.length = 0;
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (!value.valid()) return KRO_E_INVALID_ARGUMENT;

  if (const std::optional<Result> local = PutLocalItem(link, item, value)) {
    // A reply held for this thread answers only its very next call.
    link.heldReplies().drop();
    return *local;
  }
  const CommandText text = SettingQuery(item, subIndex);
  FieldReply reply;
  if (const Result r = HeldOrFreshFields(link, text, "GetVeskInfo", 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  // The whole body is passed, not just the value, because a retry splits it and checks its code
  // again.
  return PutOrHold(link, text, reply.body(), value, reply[1]);
}

Result SetCtrInfo(LinkState& link, std::int32_t item, const char* value, std::uint32_t length) {
  // The scan stops at `length`, so the caller's bytes need no terminator.
  const std::string_view text(value == nullptr ? "" : value, value == nullptr ? 0 : strnlen(value, length));
  if (item == setting::kConnectionState) {
    // As unsigned, a negative number fails the same upper test: "-1" becomes 4294967295. Null or
    // empty text reads as 0 and sets state 0.
    const auto requested = static_cast<std::uint32_t>(AtoiClassic(text));
    if (requested > 2) return KRO_E_INVALID_ARGUMENT;
    link.setState(static_cast<std::int32_t>(requested));
    return KRO_OK;
  }
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return WriteSetting(exchange, item, text);
}

Result GetMotionInfo(LinkState& link, std::uint32_t group, std::int32_t index, const CallerBuffer& data) {
  if (data.length != nullptr) *data.length = 0;
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (!data.valid()) return KRO_E_INVALID_ARGUMENT;
  CommandText text("GetMotionVars");
  text.field(static_cast<std::int32_t>(group)).field(index);
  std::string body;
  // Taken as one body rather than as fields, since the data is everything after the code and its
  // separator, including any "|" inside it.
  if (const Result r = HeldOrFreshBody(link, text, "GetMotionVars", body); r != KRO_OK) return r;
  const MotionData motion = ReadMotionData(body);
  if (motion.code != KRO_OK) return motion.code;
  return PutOrHold(link, text, body, data, motion.data);
}

Result SetMotionInfo(LinkState& link, std::uint32_t group, std::uint32_t index, const char* data, std::int32_t length) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  // A negative length would turn into a huge size in the cast below. Null with length 0 is allowed
  // and sends an empty block.
  if (length < 0 || (data == nullptr && length > 0)) return KRO_E_INVALID_ARGUMENT;
  CommandText text("SetMotionVars");
  // Values above 2^31 - 1 go out negative: group 4294967295 is sent as -1, the same form
  // GetMotionInfo uses for the group.
  text.field(static_cast<std::int32_t>(group))
      .field(static_cast<std::int32_t>(index))
      .raw(std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(length)));
  return ExchangeForCode(link, text, "SetMotionVars");
}

}  // namespace kro
