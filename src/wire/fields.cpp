#include "wire/fields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/split.hpp>

namespace kro {

std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator) {
  std::vector<boost::iterator_range<const char*>> ranges;
  boost::algorithm::split(ranges, boost::make_iterator_range(text.data(), text.data() + text.size()),
                          [separator](char c) { return c == separator; }, boost::algorithm::token_compress_off);
  std::vector<std::string_view> fields;
  fields.reserve(ranges.size());
  for (const auto& r : ranges) fields.emplace_back(r.begin(), static_cast<std::size_t>(r.size()));
  return fields;
}

namespace {

// The separators in `text`, eight bytes at a time: a reply of tens of KiB is counted before any
// field is read, and a byte-by-byte count took longer than the reply's way through the socket.
std::size_t CountOf(std::string_view text, char separator) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(separator);
  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t x = word ^ pattern;  // a zero byte where the separator was
    // The high bit of each byte that is zero, and of no other (no carry crosses a byte).
    const std::uint64_t zeros = ~(((x & kLow7) + kLow7) | x | kLow7);
    // One bit per separator, at the bottom of its byte; the multiplication sums the bytes
    // into the top one (at most 8), where a population count would be a library call on
    // processors the build does not assume.
    count += static_cast<std::size_t>(((zeros >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; at < text.size(); ++at) count += text[at] == separator ? 1 : 0;
  return count;
}

}  // namespace

std::size_t SplitFields::size() const {
  if (count_ == kNotCounted) count_ = CountOf(text_, separator_) + 1;
  return count_;
}

bool SplitFields::hasAtLeast(std::size_t n) const {
  if (n <= 1) return true;
  if (count_ != kNotCounted) return count_ >= n;
  // Field n - 1 is there when the text has n - 1 separators; asking for it finds them, and
  // learns the count on the way when there are fewer.
  (void)(*this)[n - 1];
  return count_ == kNotCounted || count_ >= n;
}

std::string_view SplitFields::operator[](std::size_t i) const {
  if (count_ != kNotCounted && i >= count_) return {};
  // From the field found last, or from the front when that is nearer. Every field found
  // before ends at a separator and every field but the first starts after one, so each
  // backward search here succeeds; a forward one that fails has found the last field.
  if (i < index_ && i < index_ - i) index_ = offset_ = 0;
  for (; index_ > i; --index_) offset_ = index_ == 1 ? 0 : text_.rfind(separator_, offset_ - 2) + 1;
  for (; index_ < i; ++index_) {
    const std::size_t bar = text_.find(separator_, offset_);
    if (bar == std::string_view::npos) {
      count_ = index_ + 1;
      return {};
    }
    offset_ = bar + 1;
  }
  const std::size_t end = text_.find(separator_, offset_);
  return text_.substr(offset_, end == std::string_view::npos ? std::string_view::npos : end - offset_);
}

std::string WithoutCommas(std::string_view text) {
  std::string result(text);
  boost::algorithm::erase_all(result, ",");
  return result;
}

bool ParseContentSize(std::string_view text, std::uint32_t& size) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xffffffffu) return false;
  }
  size = static_cast<std::uint32_t>(negative ? 0u - value : value);
  return true;
}

}  // namespace kro
