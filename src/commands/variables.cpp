#include "commands/variables.h"

#include <limits>
#include <string_view>

#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "wire/command_text.h"
#include "wire/reply_readers.h"

namespace kro {

Result GetVariables(LinkState& link, void* descriptors, std::uint32_t count, char* data, std::uint32_t* dataLength) {
  // The count goes out as a signed number; a larger one could not describe an array anyway.
  if (count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return KRO_E_INVALID_ARGUMENT;
  if ((count > 0 && descriptors == nullptr) || AnyNull(data, dataLength)) return KRO_E_INVALID_ARGUMENT;

  auto* records = static_cast<unsigned char*>(descriptors);
  CommandText text("GetVariables");
  text.field(static_cast<std::int32_t>(count));
  if (count > 0) {
    text.raw(std::string_view(reinterpret_cast<const char*>(records), std::size_t{count} * kDescriptorSize));
  }

  FieldReply reply;
  if (const Result r = ExchangeForFields(link, text, "GetVariables", 3, reply); r != KRO_OK) return r;
  // The first field carries no code that the library reads.
  if (const Result r = ReadVariableStatuses(reply[1], count, records); r != KRO_OK) return r;
  WriteToCaller(reply[2], data, dataLength);
  return KRO_OK;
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

Result SendFreeCommand(LinkState& link, const char* commandText, char* reply, std::uint32_t* replyLength) {
  if (AnyNull(commandText, reply, replyLength)) return KRO_E_INVALID_ARGUMENT;

  FieldReply answer;
  if (const Result r = ExchangeForFields(link, CommandText("Command").raw(commandText), "Command", 2, answer); r != KRO_OK) {
    return r;
  }
  if (const Result code = answer.code(); code != KRO_OK) return code;
  WriteToCaller(answer[1], reply, replyLength);
  return KRO_OK;
}

}  // namespace kro
