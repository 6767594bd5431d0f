#include "protocol/exchange.h"

#include "link/command_channel.h"

namespace kro {

Result CheckPreconditions(StateRule state, bool refusedWhileLocked) {
  LinkState& link = Link();
  if (refusedWhileLocked && link.lockFlag == 1) return KRO_E_LOCKED;
  const std::int32_t now = link.connectionState;
  if (state == StateRule::kNotZero && now == 0) return KRO_E_NOT_CONNECTED;
  if (state == StateRule::kConnected && now != 1) return KRO_E_NOT_CONNECTED;
  return KRO_OK;
}

Result Exchange(std::string_view text, std::string_view replyName, ReplyRecord& reply) {
  if (const Result sent = SendCommand(text); sent != KRO_OK) return sent;
  auto record = WaitReply(replyName);
  if (!record) return KRO_E_COMMUNICATION;
  reply = std::move(*record);
  return KRO_OK;
}

Result ExchangeForCode(std::string_view text, std::string_view replyName) {
  ReplyRecord reply;
  if (const Result r = Exchange(text, replyName, reply); r != KRO_OK) return r;
  return CodeOf(reply.body);
}

Result ExchangeForFields(std::string_view text, std::string_view replyName, std::size_t minFields, FieldReply& reply) {
  ReplyRecord record;
  if (const Result r = Exchange(text, replyName, record); r != KRO_OK) return r;
  reply.body_ = std::move(record.body);
  reply.fields_ = SplitKeepEmpty(reply.body_, '|');
  return reply.fields_.size() < minFields ? KRO_E_COMMUNICATION : KRO_OK;
}

}  // namespace kro
