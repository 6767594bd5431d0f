/*
 * Splits text into views and strips commas into a new string, using Boost's string algorithms.
 */
#include "link/fields.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/split.hpp>

namespace kro {

// The views point into the caller's characters, so that buffer must outlive them.
std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator) {
  std::vector<boost::iterator_range<const char*>> ranges;
  // With compression on, adjacent separators would merge and later fields would shift position.
  boost::algorithm::split(ranges, boost::make_iterator_range(text.data(), text.data() + text.size()),
                          [separator](char c) { return c == separator; }, boost::algorithm::token_compress_off);
  std::vector<std::string_view> fields;
  fields.reserve(ranges.size());
  for (const auto& r : ranges) fields.emplace_back(r.begin(), static_cast<std::size_t>(r.size()));
  return fields;
}

std::string WithoutCommas(std::string_view text) {
  std::string result(text);
  boost::algorithm::erase_all(result, ",");
  return result;
}

}  // namespace kro
