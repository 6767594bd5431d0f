// Building command texts: the command word and each field, every one followed by "|".
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace kro {

class CommandText {
 public:
  explicit CommandText(std::string_view word) { text_.append(word).push_back('|'); }

  // A text field and its separator. The text is sent as it is: a "|" in it would split it.
  CommandText& field(std::string_view value) {
    text_.append(value).push_back('|');
    return *this;
  }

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
