#include "wire/xml_nesting.h"

namespace kro {

namespace {

// The index after the end of `marker` found from `from`, or the text's end when it is missing.
std::size_t After(std::string_view text, std::size_t from, std::string_view marker) {
  const std::size_t at = text.find(marker, from);
  return at == std::string_view::npos ? text.size() : at + marker.size();
}

}  // namespace

bool NestedDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.rfind("<!--", 0) == 0) {
      i = After(text, i + 4, "-->");
    } else if (rest.rfind("<![CDATA[", 0) == 0) {
      i = After(text, i + 9, "]]>");
    } else if (rest.rfind("<?", 0) == 0) {
      i = After(text, i + 2, "?>");
    } else if (rest.rfind("<!", 0) == 0) {
      i = After(text, i + 2, ">");
    } else if (rest.rfind("</", 0) == 0) {
      if (depth > 0) --depth;
      i = After(text, i + 2, ">");
    } else {
      // A start tag: its end is the first ">" outside a quoted attribute value.
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      const bool selfClosing = j < text.size() && text[j - 1] == '/';
      if (!selfClosing && ++depth > limit) return true;
      i = j + 1;
    }
  }
  return false;
}

}  // namespace kro
