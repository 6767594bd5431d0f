// Splitting texts at a separator, with empty fields kept: a text with k separators gives
// k + 1 fields, so "a||b" is three fields and "" is one empty field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kro {

std::vector<std::string_view> SplitKeepEmpty(std::string_view text, char separator);

// The text without any "," (the controller may group digits in ports, sizes and totals).
std::string WithoutCommas(std::string_view text);

}  // namespace kro
