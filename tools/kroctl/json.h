// A small JSON value for kroctl's --json output: built by the command handlers, written on
// one line. Texts from the controller are 8-bit strings passed through byte for byte; only
// the characters JSON requires are escaped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kro::cli {

class Json {
 public:
  using Member = std::pair<std::string, Json>;

  Json() : kind_(Kind::Null) {}
  Json(std::string_view text) : kind_(Kind::String), text_(text) {}
  Json(const char* text) : kind_(Kind::String), text_(text) {}
  Json(const std::string& text) : kind_(Kind::String), text_(text) {}
  Json(bool value) : kind_(Kind::Literal), text_(value ? "true" : "false") {}
  Json(int value) : Json(static_cast<std::int64_t>(value)) {}
  Json(std::int64_t value);
  Json(std::uint32_t value) : Json(static_cast<std::uint64_t>(value)) {}
  Json(std::uint64_t value);
  Json(double value);

  static Json Object(std::vector<Member> members);
  static Json Array(std::vector<Json> items);

  // Appends a member to an object (or an item to an array when `key` is empty).
  Json& add(std::string key, Json value);
  Json& push(Json value);
  // Puts a member before the others ("host" on a run on several controllers).
  Json& addFirst(std::string key, Json value);

  std::string dump() const;

 private:
  enum class Kind { Null, Literal, String, Array, Object };
  void write(std::string& out) const;

  Kind kind_;
  std::string text_;             // the literal's text, or the string's bytes
  std::vector<Member> members_;  // object members, or array items under empty keys
};

// A number as the shortest text that reads back to the same double, in the classic locale.
std::string FormatDouble(double value);

// A value the controller sent as text, as a JSON number when the text is a number written the
// way FormatDouble writes it ("3", "-1.5", "479"), else as the text: "007", "1.0.0" and "0x10"
// stay texts, so no digit the controller sent is lost.
Json NumberOrText(const std::string& text);

}  // namespace kro::cli
