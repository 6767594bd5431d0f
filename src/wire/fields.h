// Splitting texts at a separator, with empty fields kept: a text with k separators gives
// k + 1 fields, so "a||b" is three fields and "" is one empty field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kro {

// Every field at once, as views into `text`. It costs a view per separator, so it is for
// texts of the library's own making or of a bounded size; the library reads what the
// controller sends through SplitFields.
std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator);

// The fields of a text, found as they are asked for instead of all at once, so that a peer's
// text full of separators costs no memory however many fields it makes. Asking for them in
// order reads the text once; a field is found from the one asked for last, forwards or back,
// or from the front when that is nearer. Not to be shared between threads: the place of the
// last field asked for is kept.
class SplitFields {
 public:
  // The count of fields is taken when it is first asked for (size), not before: a reply read
  // only for its first fields never pays for a count of all of them.
  SplitFields(std::string_view text, char separator) : text_(text), separator_(separator) {}
  // For a text whose fields have been counted already, `fields` of them.
  SplitFields(std::string_view text, char separator, std::size_t fields)
      : text_(text), separator_(separator), count_(fields) {}

  std::size_t size() const;
  // Whether there are at least `n` fields; finds no more separators than that takes.
  bool hasAtLeast(std::size_t n) const;
  // Field `i`, a view into the text; empty for a field beyond the last.
  std::string_view operator[](std::size_t i) const;

 private:
  static constexpr std::size_t kNotCounted = static_cast<std::size_t>(-1);
  friend class FieldReply;  // moves a reply with its count, counted or not
  std::size_t countIfKnown() const { return count_; }

  std::string_view text_;
  char separator_;
  mutable std::size_t count_ = kNotCounted;
  mutable std::size_t index_ = 0;  // the field last found, which starts at offset_
  mutable std::size_t offset_ = 0;
};

// The text without any "," (the controller may group digits in ports, sizes and totals).
std::string WithoutCommas(std::string_view text);

// The size text of "LoadFileContext", as both sides of the link read it: an optional sign,
// then decimal digits only, as an unsigned 32-bit number that a leading "-" negates modulo
// 2^32. The controller sends exactly that many bytes and the host reads them, so the two
// readings must agree; a value beyond 32 bits is refused rather than cut.
bool ParseContentSize(std::string_view text, std::uint32_t& size);

}  // namespace kro
