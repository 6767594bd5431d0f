#include "commands/global_vars.h"

#include <cstring>
#include <limits>

#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"
#include "wire/fields.h"

namespace kro {

GlobalElement ElementOf(std::uint32_t varType) {
  switch (varType) {
    case 0:
    case 1:
    case 4:
    case 5:
      return GlobalElement::kDouble;
    case 2:
    case 3:
      return GlobalElement::kByte;
    default:
      return GlobalElement::kNone;
  }
}

namespace {

// The caller's array is used only where the type has elements and there are any.
bool NeedsValues(std::uint32_t varType, std::uint32_t count) {
  return count > 0 && ElementOf(varType) != GlobalElement::kNone;
}

// Element i of the caller's array, which need not be aligned for a double.
void StoreElement(GlobalElement element, std::string_view text, void* values, std::size_t i) {
  auto* bytes = static_cast<unsigned char*>(values);
  if (element == GlobalElement::kDouble) {
    const double value = AtofClassic(text);
    std::memcpy(bytes + i * sizeof value, &value, sizeof value);
  } else if (element == GlobalElement::kByte) {
    bytes[i] = static_cast<unsigned char>(AtoiClassic(text));  // the low 8 bits
  }
}

void AppendElement(GlobalElement element, const void* values, std::size_t i, CommandText& text) {
  const auto* bytes = static_cast<const unsigned char*>(values);
  if (element == GlobalElement::kDouble) {
    double value;
    std::memcpy(&value, bytes + i * sizeof value, sizeof value);
    text.field(FormatDouble17(value));
  } else if (element == GlobalElement::kByte) {
    text.field(static_cast<int>(static_cast<std::int8_t>(bytes[i])));
  }
}

}  // namespace

std::size_t ElementSize(GlobalElement element) {
  switch (element) {
    case GlobalElement::kDouble:
      return sizeof(double);
    case GlobalElement::kByte:
      return 1;
    default:
      return 0;
  }
}

Result GetGlobalVars(LinkState& link, std::uint32_t varType, std::int32_t start, std::uint32_t count,
                     const GlobalValues& out) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (NeedsValues(varType, count) && out.values == nullptr && out.capacity != 0) return KRO_E_INVALID_ARGUMENT;
  if (out.capacity != CallerBuffer::kUnlimited) {
    // The caller decides how many values come back, so the room they need is known before
    // anything is sent: a buffer too small costs no exchange.
    if (out.length == nullptr) return KRO_E_INVALID_ARGUMENT;
    const std::uint64_t needed = std::uint64_t{count} * ElementSize(ElementOf(varType));
    if (needed > std::numeric_limits<std::uint32_t>::max()) return KRO_E_INVALID_ARGUMENT;
    *out.length = static_cast<std::uint32_t>(needed);
    if (needed > out.capacity) return KRO_E_BUFFER_TOO_SMALL;
  }
  void* const values = out.values;

  CommandText text("GetGlobalVars");
  text.field(static_cast<std::int32_t>(varType)).field(start).field(static_cast<std::int32_t>(count));
  FieldReply reply;
  if (const Result r = ExchangeForFields(link, text, "GetGlobalVars", 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;

  // Counted before anything is converted, so that a short reply leaves the array untouched.
  const SplitFields texts(reply[1], ',');
  if (texts.size() != count) return KRO_E_VALUE_COUNT;
  const GlobalElement element = ElementOf(varType);
  for (std::size_t i = 0; i < texts.size(); ++i) StoreElement(element, texts[i], values, i);
  return KRO_OK;
}

Result SetGlobalVars(LinkState& link, std::uint32_t varType, std::uint32_t start, std::uint32_t count, const void* values) {
  if (const Result r = CheckPreconditions(link, StateRule::kConnected, true); r != KRO_OK) return r;
  if (NeedsValues(varType, count) && values == nullptr) return KRO_E_INVALID_ARGUMENT;

  CommandText text("SetGlobalVars");
  text.field(static_cast<std::int32_t>(varType)).field(start).field(count);
  const GlobalElement element = ElementOf(varType);
  if (element != GlobalElement::kNone) {
    for (std::size_t i = 0; i < count; ++i) AppendElement(element, values, i, text);
  }
  return ExchangeForCode(link, text, "SetGlobalVars");
}

}  // namespace kro
