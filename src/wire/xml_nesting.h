// How deeply a project file may nest, on both sides of the link. The XML reader (Boost's
// property tree over rapidxml) recurses once per level of nesting, and so do the translation
// of its nodes into the tree, the tree's destructor and the writer, so a document nested
// deeper than kMaxProjectNesting is refused before it is parsed, and no project file can
// exhaust a thread's stack.
//
// The scan that decides it tokenises the text exactly as that reader does, construct by
// construct: the byte order mark, the XML declaration and processing instructions (to "?>"),
// comments (to "-->"), CDATA (to "]]>"), a DOCTYPE with its bracketed part, any other "<!"
// markup (to ">"), element names (any byte but whitespace, "/", ">", "?" and NUL, quotes and
// "<" included), attributes with their quoted values (which may hold "<" and ">"), closing
// tags (whose names the reader does not match against the element they close), text, and the
// first NUL byte as the end of the text. So the depth it reports for a text the reader reads
// is the depth of the tree the reader builds, every element counted, leaves included. Where
// the reader would refuse the markup, the scan reports the text unreadable and reads no
// further, as the reader gets no further either; character references are not read, so a text
// the reader refuses for a bad one passes the scan, counted as deep as its markup nests.
#pragma once

#include <cstddef>
#include <string_view>

namespace kro {

inline constexpr std::size_t kMaxProjectNesting = 256;

struct MarkupScan {
  // The deepest nesting of elements met: the depth of the reader's tree for a readable text.
  // The scan ends as soon as it passes `limit`, so it is at most limit + 1.
  std::size_t depth = 0;
  // False when the reader refuses the text at `end`: a truncated or malformed construct.
  bool readable = true;
  // A "<!" markup that is neither a comment nor CDATA met on the way: a DOCTYPE (whose
  // bracketed part may hold anything, tags included) or an unknown declaration, which the
  // reader skips.
  bool declaration = false;
  // Where the scan ended: the end of the text (or its first NUL), the place the reader refuses
  // the text, or the element that nests one level past `limit`.
  std::size_t end = 0;
};

MarkupScan ScanMarkup(std::string_view text, std::size_t limit);

// True when the reader would nest `text` more than `limit` elements deep, or would refuse it
// (the scan cannot tell how deep the reader gets past a place it refuses, and no reading of
// such a text succeeds).
bool NestedDeeperThan(std::string_view text, std::size_t limit);

}  // namespace kro
