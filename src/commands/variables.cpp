#include "commands/variables.h"

#include <limits>
#include <string_view>

#include "protocol/exchange.h"
#include "protocol/field_query.h"
#include "wire/command_text.h"
#include "wire/reply_readers.h"

namespace kro {

Result GetVariables(LinkState& link, void* descriptors, std::uint32_t count, const CallerBuffer& data) {
  // The count goes out as a signed number; a larger one could not describe an array anyway.
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return KRO_E_INVALID_ARGUMENT;
  if ((count > 0 && descriptors == nullptr) || !data.valid()) return KRO_E_INVALID_ARGUMENT;

  auto* records = static_cast<unsigned char*>(descriptors);
  CommandText text("GetVariables");
  text.field(static_cast<std::int32_t>(count));
  if (count > 0) {
    text.raw(std::string_view(reinterpret_cast<const char*>(records), std::size_t{count} * kDescriptorSize));
  }

  FieldReply reply;
  if (const Result r = HeldOrFreshFields(link, text, "GetVariables", 3, reply); r != KRO_OK) return r;
  // The first field carries no code that the library reads. The descriptors change only
  // once the data has been written: a buffer too small leaves everything as it was.
  if (VariableStatusCount(reply[1]) != count) return KRO_E_STATUS_COUNT;
  if (const Result r = PutOrHold(link, text, reply.body(), data, reply[2]); r != KRO_OK) return r;
  return ReadVariableStatuses(reply[1], count, records);
}

Result GetAxesPosInfo(LinkState& link, const std::uint32_t* axes, double* firstValues, double* secondValues, std::uint32_t count) {
  if (count > 0 && AnyNull(axes, firstValues, secondValues)) return KRO_E_INVALID_ARGUMENT;

  CommandText text("GetAxesPosInfo");
  text.field(count);
  for (std::size_t i = 0; i < count; ++i) text.field(axes[i]);

  FieldReply reply;
  if (const Result r = ExchangeForFields(link, text, "GetAxesPosInfo", 2, reply); r != KRO_OK) return r;
  return ReadAxesPositions(reply, count, firstValues, secondValues);
}

Result SendFreeCommand(LinkState& link, const char* commandText, const CallerBuffer& reply) {
  if (commandText == nullptr || !reply.valid()) return KRO_E_INVALID_ARGUMENT;
  // Held for the retry, a reply that did not fit is never asked for twice: a free command may
  // change the controller, and must not run again because a buffer was small.
  CommandText text("Command");
  text.raw(commandText);
  FieldReply answer;
  if (const Result r = HeldOrFreshFields(link, text, "Command", 2, answer); r != KRO_OK) return r;
  if (const Result code = answer.code(); code != KRO_OK) return code;
  return PutOrHold(link, text, answer.body(), reply, answer[1]);
}

}  // namespace kro
