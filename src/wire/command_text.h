// Building command texts: the command word and each field, every one followed by "|".
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kro {

// A name the host gives (a program, task, file, directory or project name) travels as one
// field of a command, unescaped: a "|" in it would end the field there and add fields of the
// caller's making. Every operation that sends such a name tests it with its other arguments,
// after the lock flag and the connection state and before anything is sent or changed, and
// refuses one that is not a field name with KRO_E_INVALID_ARGUMENT. Texts that the host
// composes as command content on purpose (a free command, a setting's value, motion data) are
// not names and go out as they are.
constexpr bool IsFieldName(std::string_view name) { return name.find('|') == std::string_view::npos; }

// IsFieldName for each of several names, none of them null.
template <typename... Names>
bool AreFieldNames(const Names&... names) {
  return (IsFieldName(names) && ...);
}

class CommandText {
 public:
  explicit CommandText(std::string_view word) { text_.append(word).push_back('|'); }

  // A text field and its separator. The text is sent as it is: a "|" in it would split it.
  CommandText& field(std::string_view value) {
    text_.append(value).push_back('|');
    return *this;
  }

  // A host's name as a field: one that its operation has already found to be IsFieldName.
  CommandText& name(std::string_view value) { return field(value); }

  // An integer field in decimal, classic digits whatever the process locale is.
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  CommandText& field(Int value) {
    return number(value).separator();
  }

  // An integer without its separator, for commands whose last field has none.
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  CommandText& number(Int value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
  }

  // Bytes appended as they are, without a separator (raw payloads, unterminated last fields).
  CommandText& raw(std::string_view bytes) {
    text_.append(bytes);
    return *this;
  }

  CommandText& separator() {
    text_.push_back('|');
    return *this;
  }

  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace kro
