/*
 * Builds a tree of JSON values and writes it as one line of text. Numbers become text when a value
 * is constructed, so writing copies them and escapes only strings and keys. Objects and arrays
 * share one member list, which dump walks depth first into a single string.
 */
#include "json.h"

#include <charconv>
#include <cmath>

namespace kro::cli {

namespace {
template <typename Number>
std::string Digits(Number value) {
  char buffer[32];
  // to_chars writes no terminating null, so the returned end bounds the text. The longest results
  // fit: 20 characters for a 64-bit integer, 24 for a double.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

void WriteString(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}
}  // namespace

std::string FormatDouble(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return Digits(value);
}

Json NumberOrText(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text and formatting must give it back exactly: "1.50" reads as
  // 1.5 and stays text, as does "9007199254740993", which a double rounds to 9007199254740992.
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
      FormatDouble(value) == text)
    return Json(value);
  return Json(text);
}

// Integers are formatted directly, not through a double, so all 64 bits keep their digits.
Json::Json(std::int64_t value) : kind_(Kind::Literal), text_(Digits(value)) {}
Json::Json(std::uint64_t value) : kind_(Kind::Literal), text_(Digits(value)) {}

// JSON has no words for not-a-number and the infinities: they travel as texts.
Json::Json(double value)
    : kind_(std::isfinite(value) ? Kind::Literal : Kind::String), text_(FormatDouble(value)) {}

Json Json::Object(std::vector<Member> members) {
  Json json;
  json.kind_ = Kind::Object;
  json.members_ = std::move(members);
  return json;
}

Json Json::Array(std::vector<Json> items) {
  Json json;
  json.kind_ = Kind::Array;
  for (auto& item : items) json.members_.emplace_back(std::string(), std::move(item));
  return json;
}

// For values made by Object or Array: the kind does not change here, and write ignores the members
// of other kinds. Equal keys are both kept.
Json& Json::add(std::string key, Json value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Json& Json::push(Json value) { return add(std::string(), std::move(value)); }

Json& Json::addFirst(std::string key, Json value) {
  members_.emplace(members_.begin(), std::move(key), std::move(value));
  return *this;
}

std::string Json::dump() const {
  std::string out;
  write(out);
  return out;
}

void Json::write(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; return;
    case Kind::Literal: out += text_; return;
    case Kind::String: WriteString(text_, out); return;
    case Kind::Array:
    case Kind::Object: {
      const bool object = kind_ == Kind::Object;
      out.push_back(object ? '{' : '[');
      // The comma goes before each member but the first, so an empty object comes out as {} and
      // nothing trails the last member.
      bool first = true;
      for (const auto& [key, value] : members_) {
        if (!first) out.push_back(',');
        first = false;
        if (object) {
          WriteString(key, out);
          out.push_back(':');
        }
        value.write(out);
      }
      out.push_back(object ? '}' : ']');
      return;
    }
  }
}

}  // namespace kro::cli
