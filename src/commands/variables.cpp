#include "commands/variables.h"

#include <limits>
#include <string_view>
#include <vector>

#include "protocol/caller_buffers.h"
#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"
#include "wire/fields.h"

namespace kro {

namespace {

void StoreLittleEndian(std::uint32_t value, unsigned char* at) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

Result GetVariables(void* descriptors, std::uint32_t count, char* data, std::uint32_t* dataLength) {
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
  if (const Result r = ExchangeForFields(text, "GetVariables", 3, reply); r != KRO_OK) return r;
  // The first field carries no code that the library reads.
  const std::vector<std::string_view> codes = SplitKeepEmpty(reply[1], ';');
  if (codes.size() != count) return KRO_E_STATUS_COUNT;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    StoreLittleEndian(ParseHex(codes[i]), records + i * kDescriptorSize + kDescriptorStatusOffset);
  }
  WriteToCaller(reply[2], data, dataLength);
  return KRO_OK;
}

Result GetAxesPosInfo(const std::uint32_t* axes, double* firstValues, double* secondValues, std::uint32_t count) {
  if (count > 0 && AnyNull(axes, firstValues, secondValues)) return KRO_E_INVALID_ARGUMENT;

  CommandText text("GetAxesPosInfo");
  text.field(count);
  for (std::size_t i = 0; i < count; ++i) text.field(axes[i]);

  FieldReply reply;
  if (const Result r = ExchangeForFields(text, "GetAxesPosInfo", 2, reply); r != KRO_OK) return r;
  if (reply.size() < 2 * std::size_t{count} + 1) return KRO_E_COMMUNICATION;
  if (const Result code = reply.code(); code != KRO_OK) return code;

  // Each value is stored as soon as it converts: a bad field keeps what came before it.
  for (std::size_t i = 0; i < count; ++i) {
    if (!ParseDoubleStrict(reply[1 + 2 * i], firstValues[i])) return KRO_E_MALFORMED_NUMBER;
    if (!ParseDoubleStrict(reply[2 + 2 * i], secondValues[i])) return KRO_E_MALFORMED_NUMBER;
  }
  return KRO_OK;
}

Result SendFreeCommand(const char* commandText, char* reply, std::uint32_t* replyLength) {
  if (AnyNull(commandText, reply, replyLength)) return KRO_E_INVALID_ARGUMENT;

  FieldReply answer;
  if (const Result r = ExchangeForFields(CommandText("Command").raw(commandText), "Command", 2, answer); r != KRO_OK) {
    return r;
  }
  if (const Result code = answer.code(); code != KRO_OK) return code;
  WriteToCaller(answer[1], reply, replyLength);
  return KRO_OK;
}

}  // namespace kro
