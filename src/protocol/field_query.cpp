#include "protocol/field_query.h"

#include "protocol/exchange.h"

namespace kro {

Result QueryField(LinkState& link, const CommandText& text, std::string_view replyName, std::string& out) {
  FieldReply reply;
  if (const Result r = ExchangeForFields(link, text, replyName, 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  out = std::string(reply[1]);
  return KRO_OK;
}

Result QueryFileInfo(LinkState& link, std::string_view fileName, std::int32_t infoIndex, std::string& out) {
  return QueryField(link, CommandText("GetFileInfo").field(fileName).field(infoIndex), "GetFileInfo", out);
}

}  // namespace kro
