/*
 * Runs code|value| queries whose value ends up either in a string or in a caller's buffer. The
 * buffer route looks for a held reply before it exchanges anything and finishes in PutOrHold, so a
 * retry with a larger buffer can be answered without asking the controller again. The string route
 * neither takes nor holds replies.
 */
#include "protocol/field_query.h"

#include <optional>
#include <utility>

#include "protocol/exchange.h"

namespace kro {

Result QueryField(LinkState& link, const CommandText& text, std::string_view replyName, std::string& out) {
  FieldReply reply;
  // The count is tested before the code: a body of just 5 gives KRO_E_COMMUNICATION, not 5. It
  // also guarantees that reply[1] exists below.
  if (const Result r = ExchangeForFields(link, text, replyName, 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  out = std::string(reply[1]);
  return KRO_OK;
}

Result QueryFileInfo(LinkState& link, std::string_view fileName, std::int32_t infoIndex, std::string& out) {
  return QueryField(link, CommandText("GetFileInfo").name(fileName).field(infoIndex), "GetFileInfo", out);
}

Result HeldOrFreshBody(LinkState& link, std::string_view text, std::string_view replyName, std::string& body) {
  if (std::optional<std::string> held = link.heldReplies().take(link.lifetime(), text)) {
    body = std::move(*held);
    return KRO_OK;
  }
  // The body is handed over unparsed, so checking its fields and code is left to the caller.
  ReplyRecord reply;
  if (const Result r = ExchangeForReply(link, text, replyName, reply); r != KRO_OK) return r;
  body = std::move(reply.body);
  return KRO_OK;
}

Result HeldOrFreshFields(LinkState& link, std::string_view text, std::string_view replyName, std::size_t minFields,
                         FieldReply& reply) {
  // Only a reply that passed these checks is ever held, so a held one needs none.
  if (std::optional<std::string> held = link.heldReplies().take(link.lifetime(), text)) {
    reply = FieldReply(std::move(*held));
    return KRO_OK;
  }
  return ExchangeForFields(link, text, replyName, minFields, reply);
}

Result PutOrHold(LinkState& link, std::string_view text, std::string_view body, const CallerBuffer& out,
                 std::string_view value) {
  const Result r = out.put(value);
  // The whole body is held, not only the value, because the retry parses its fields again.
  if (r == KRO_E_BUFFER_TOO_SMALL) link.heldReplies().hold(link.lifetime(), text, std::string(body));
  return r;
}

Result QueryFieldInto(LinkState& link, const CommandText& text, std::string_view replyName, const CallerBuffer& out) {
  FieldReply reply;
  if (const Result r = HeldOrFreshFields(link, text, replyName, 2, reply); r != KRO_OK) return r;
  // A refusal returns here, before PutOrHold, so it is not held.
  if (const Result code = reply.code(); code != KRO_OK) return code;
  return PutOrHold(link, text, reply.body(), out, reply[1]);
}

}  // namespace kro
