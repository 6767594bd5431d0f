#include "wire/xml_nesting.h"

namespace kro {

namespace {

// The reader's character classes, byte for byte as its lookup tables have them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Element names and closing tag names: anything but whitespace, "/", ">", "?" and NUL.
bool IsNameByte(char c) { return c != '\0' && !IsSpace(c) && c != '/' && c != '>' && c != '?'; }
// Attribute names: a name byte that is none of "<", "=" and "!" either.
bool IsAttributeNameByte(char c) { return IsNameByte(c) && c != '<' && c != '=' && c != '!'; }

// One pass over the text, with the nesting as a counter: the scan itself never recurses.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t limit) : text_(text.substr(0, text.find('\0'))), limit_(limit) {}

  MarkupScan run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    while (scan_.readable && scan_.depth <= limit_) {
      if (open_ == 0) {
        // Between top-level nodes only whitespace; the text may end here.
        skipWhile(IsSpace);
        if (at_ == text_.size()) break;
        if (peek() != '<') {
          refuse();
        } else {
          ++at_;
          node();
        }
      } else {
        content();
      }
    }
    scan_.end = at_;
    return scan_;
  }

 private:
  // The byte at `at_ + ahead`, NUL past the end, as the reader sees its terminator.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool startsWith(std::string_view marker) const { return text_.substr(at_, marker.size()) == marker; }

  template <typename Predicate>
  void skipWhile(Predicate&& holds) {
    while (at_ < text_.size() && holds(text_[at_])) ++at_;
  }
  // Past the next `marker`; the text refused when it has none.
  void skipPast(std::string_view marker) {
    const std::size_t found = text_.find(marker, at_);
    if (found == std::string_view::npos) return refuse();
    at_ = found + marker.size();
  }
  void refuse() { scan_.readable = false; }

  // Inside an element: text up to the next "<", a closing tag, or a child node.
  void content() {
    skipWhile([](char c) { return c != '<'; });
    if (at_ == text_.size()) return refuse();
    if (peek(1) == '/') {
      // The closing tag's name is skipped, not compared: any name closes the innermost element.
      at_ += 2;
      skipWhile(IsNameByte);
      skipWhile(IsSpace);
      if (peek() != '>') return refuse();
      ++at_;
      --open_;
    } else {
      ++at_;
      node();
    }
  }

  // A node after its "<".
  void node() {
    if (peek() == '?') {
      // The XML declaration and processing instructions alike run to the first "?>".
      ++at_;
      return skipPast("?>");
    }
    if (peek() != '!') return element();
    if (startsWith("!--")) {
      at_ += 3;
      return skipPast("-->");
    }
    if (startsWith("![CDATA[")) {
      at_ += 8;
      return skipPast("]]>");
    }
    scan_.declaration = true;
    if (startsWith("!DOCTYPE") && IsSpace(peek(8))) {
      at_ += 9;
      return doctype();
    }
    // Any other "<!" markup runs to the first ">".
    ++at_;
    skipPast(">");
  }

  // A DOCTYPE runs to the first ">" outside its brackets, which nest and ignore quotes.
  void doctype() {
    while (peek() != '>') {
      if (at_ == text_.size()) return refuse();
      if (peek() != '[') {
        ++at_;
        continue;
      }
      ++at_;
      for (std::size_t brackets = 1; brackets > 0; ++at_) {
        if (at_ == text_.size()) return refuse();
        if (peek() == '[') ++brackets;
        if (peek() == ']') --brackets;
      }
    }
    ++at_;
  }

  void element() {
    const std::size_t name = at_;
    skipWhile(IsNameByte);
    if (at_ == name) return refuse();
    // Counted before its end is known: the reader has made the element by then, and one that
    // closes itself is a level of the tree all the same.
    if (++open_ > scan_.depth) scan_.depth = open_;
    if (scan_.depth > limit_) return;
    skipWhile(IsSpace);
    while (IsAttributeNameByte(peek())) {
      skipWhile(IsAttributeNameByte);
      skipWhile(IsSpace);
      if (peek() != '=') return refuse();
      ++at_;
      skipWhile(IsSpace);
      const char quote = peek();
      if (quote != '"' && quote != '\'') return refuse();
      ++at_;
      // Anything but the quote that opened it, "<" and ">" included.
      skipWhile([quote](char c) { return c != quote; });
      if (at_ == text_.size()) return refuse();
      ++at_;
      skipWhile(IsSpace);
    }
    if (peek() == '>') {
      ++at_;
    } else if (peek() == '/' && peek(1) == '>') {
      at_ += 2;
      --open_;
    } else {
      refuse();
    }
  }

  const std::string_view text_;
  const std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t open_ = 0;  // the elements opened and not yet closed
  MarkupScan scan_;
};

}  // namespace

MarkupScan ScanMarkup(std::string_view text, std::size_t limit) { return Scanner(text, limit).run(); }

bool NestedDeeperThan(std::string_view text, std::size_t limit) {
  const MarkupScan scan = ScanMarkup(text, limit);
  return scan.depth > limit || !scan.readable;
}

}  // namespace kro
