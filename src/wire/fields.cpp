#include "wire/fields.h"

#include <algorithm>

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

SplitFields::SplitFields(std::string_view text, char separator)
    : text_(text),
      separator_(separator),
      count_(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1) {}

std::string_view SplitFields::operator[](std::size_t i) const {
  if (i >= count_) return {};
  // From the field found last, or from the front when that is nearer. Every field but the
  // last ends at a separator and every field but the first starts after one, so each search
  // here succeeds.
  if (i < index_ && i < index_ - i) index_ = offset_ = 0;
  for (; index_ > i; --index_) offset_ = index_ == 1 ? 0 : text_.rfind(separator_, offset_ - 2) + 1;
  for (; index_ < i; ++index_) offset_ = text_.find(separator_, offset_) + 1;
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
