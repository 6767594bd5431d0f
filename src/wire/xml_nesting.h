// How deeply a project file may nest, on both sides of the link. The XML reader recurses once
// per level of nesting, so a document nested deeper than kMaxProjectNesting is refused before
// it is parsed, and no project file can exhaust a thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace kro {

inline constexpr std::size_t kMaxProjectNesting = 256;

// True when `text` holds elements nested more than `limit` deep. A scan of the tags that skips
// comments, CDATA sections, processing instructions, declarations and quoted attribute
// values, and counts every other "<" as a tag: it may count more nesting than the parser
// meets, never less.
bool NestedDeeperThan(std::string_view text, std::size_t limit);

}  // namespace kro
