/*
 * Takes a command text apart at its "|" separators and builds the reply texts. A Request holds
 * views of the payload, not a copy, so the payload must outlive it. The readers check that a field
 * exists before they use it, and the reply builders return strings of their own.
 */
#include "handlers/request.h"

#include "files/md5.h"
#include "wire/fields.h"
#include "wire/hex.h"
#include "wire_format.h"

namespace kro::sim {

Request::Request(std::string_view payload) : text(payload) {
  fields = SplitKeepEmpty(payload, '|');
  name = fields.front();
  fields.erase(fields.begin());
  // Only one empty field goes: "W|a||" keeps "a" and one empty field.
  if (!fields.empty() && fields.back().empty()) fields.pop_back();
}

bool Request::integer(std::size_t i, std::int64_t& value) const { return has(i) && ParseInteger(fields[i], value); }

bool Request::rest(std::size_t i, std::string_view& out) const {
  std::size_t at = name.size();
  // Each step moves to the next separator; when none is left, npos ends the loop and fails the
  // size check. For "W|a|b|", rest(1) moves from 1 to 3 and gives "b|".
  for (std::size_t k = 0; k < i && at < text.size(); ++k) at = text.find('|', at + 1);
  if (at >= text.size()) return false;
  out = text.substr(at + 1);
  return true;
}

std::string FieldsReply(std::string_view name, Code code, const std::vector<std::string>& fields) {
  std::string reply(name);
  reply += '|';
  reply += ToHex8(code);
  reply += '|';
  for (const std::string& field : fields) {
    reply += field;
    reply += '|';
  }
  return reply;
}

std::string ValueReply(std::string_view name, Code code, const std::string& value) {
  return code == kOk ? FieldsReply(name, code, {value}) : FieldsReply(name, code);
}

std::string CodeReply(std::string_view name, Code code) { return std::string(name) + "|" + ToHex8(code); }

std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

std::string DigestOf(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hexDigest();
}

}  // namespace kro::sim
