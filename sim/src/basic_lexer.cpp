/*
 * Turns BASIC source text into a flat list of lexemes in one pass from left to right. At each
 * position Lex tries line ends, blanks, comments, strings, numbers, words and punctuation in that
 * order, and KeywordOf tells keywords from names. Line ends become lexemes of their own, while
 * blanks and comments leave none. The first error stops the pass and replaces the list with a
 * single end marker plus a message and its line.
 */
#include "basic_lexer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "wire_format.h"

namespace kro::sim {

namespace {

// The character functions of <cctype> are undefined for negative values, and char may be signed,
// hence the casts.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A description of a stray character that never holds "|", since messages travel as fields.
std::string DescribeCharacter(char c) {
  // Works on the unsigned code so that bytes above 127 are reported by number: byte 0xC3 gives
  // "code 195", and "|" gives "code 124".
  const auto u = static_cast<unsigned char>(c);
  if (u > 32 && u < 127 && c != '|') return std::string("unexpected character '") + c + "'";
  return "unexpected character (code " + FormatInteger(u) + ")";
}

}  // namespace

Token KeywordOf(std::string_view name) {
  static const struct {
    const char* word;
    Token token;
  } kKeywords[] = {
      {"PRINT", Token::kPrint}, {"LET", Token::kLet},     {"IF", Token::kIf},
      {"THEN", Token::kThen},   {"ELSE", Token::kElse},   {"ENDIF", Token::kEndIf},
      {"END", Token::kEnd},     {"FOR", Token::kFor},     {"TO", Token::kTo},
      {"STEP", Token::kStep},   {"NEXT", Token::kNext},   {"WHILE", Token::kWhile},
      {"WEND", Token::kWend},   {"WAIT", Token::kWait},   {"IDLE", Token::kIdle},
      {"GOSUB", Token::kGosub}, {"RETURN", Token::kReturn}, {"AND", Token::kAnd},
      {"OR", Token::kOr},       {"NOT", Token::kNot},     {"MOD", Token::kMod},
      {"VR", Token::kVr},       {"DPOS", Token::kDpos},   {"MPOS", Token::kMpos},
      {"ABS", Token::kAbs},     {"INT", Token::kInt},
  };
  // The table is written in capitals, so a new entry must be too, or it will never match. REM is
  // deliberately no entry: it comes back as kName and Lex checks for it.
  const std::string upper = Upper(name);
  for (const auto& k : kKeywords) {
    if (upper == k.word) return k.token;
  }
  return Token::kName;
}

LexResult Lex(std::string_view source) {
  LexResult result;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = source.size();
  auto emit = [&](Token token, std::string text = {}, double number = 0) {
    result.lexemes.push_back(Lexeme{token, line, std::move(text), number});
  };
  // Drops the lexemes gathered so far, so a caller cannot work on half a program, yet keeps the
  // promise that the list ends with kEndOfText. The error line is the current one, so call this
  // before moving past a newline.
  auto fail = [&](std::string message) {
    result.errorLine = line;
    result.error = std::move(message);
    result.lexemes.clear();
    result.lexemes.push_back(Lexeme{Token::kEndOfText, line, {}, 0});
    return result;
  };
  // Stops in front of the newline, so the main loop still emits kEndOfLine and counts the line.
  auto skipToLineEnd = [&] {
    while (i < n && source[i] != '\n') ++i;
  };

  // Each branch either moves i forward or returns; a new branch must do the same, or the loop
  // never ends.
  while (i < n) {
    const char c = source[i];
    if (c == '\n') {
      emit(Token::kEndOfLine);
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\'') {
      skipToLineEnd();
      continue;
    }
    if (c == '"') {
      const std::size_t start = ++i;
      while (i < n && source[i] != '"' && source[i] != '\n') {
        if (source[i] == '|') return fail("'|' is not allowed in a string");
        ++i;
      }
      // There are no escapes: a string runs to the next quote on the same line, and "" gives an
      // empty one.
      if (i >= n || source[i] != '"') return fail("unterminated string");
      emit(Token::kString, std::string(source.substr(start, i - start)));
      ++i;
      continue;
    }
    // ".5" and "5." are numbers, but a dot without a digit on either side falls through to the
    // error below. A sign is never part of the number; it becomes its own token.
    if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(source[i + 1]))) {
      const std::size_t start = i;
      while (i < n && IsDigit(source[i])) ++i;
      if (i < n && source[i] == '.') {
        ++i;
        while (i < n && IsDigit(source[i])) ++i;
      }
      // The exponent is taken only when a digit follows "e" and its optional sign. For "2e+" i
      // stays on the "e", which is then reported as a stray character.
      if (i < n && (source[i] == 'e' || source[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (source[j] == '+' || source[j] == '-')) ++j;
        if (j < n && IsDigit(source[j])) {
          i = j;
          while (i < n && IsDigit(source[i])) ++i;
        }
      }
      double value = 0;
      // from_chars ignores the locale, so the decimal point is a dot everywhere. "1e999" scans
      // well but does not fit a double and fails here.
      const auto [end, error] = std::from_chars(source.data() + start, source.data() + i, value);
      if (error != std::errc() || end != source.data() + i || !std::isfinite(value)) {
        return fail("number out of range");
      }
      // A number may not run into a word: "10TO" is an error at "T", not 10 followed by TO.
      if (i < n && IsNamePart(source[i])) return fail(DescribeCharacter(source[i]));
      emit(Token::kNumber, std::string(source.substr(start, i - start)), value);
      continue;
    }
    if (IsNameStart(c)) {
      const std::size_t start = i;
      while (i < n && IsNamePart(source[i])) ++i;
      const std::string_view word = source.substr(start, i - start);
      Token token = KeywordOf(word);
      // The whole word is compared, so REMOTE remains an ordinary name.
      if (token == Token::kName && Upper(word) == "REM") {
        skipToLineEnd();
        continue;
      }
      // "END IF" is ENDIF written as two words.
      if (token == Token::kIf && !result.lexemes.empty() && result.lexemes.back().token == Token::kEnd &&
          result.lexemes.back().line == line) {
        // Changes the END already in the list instead of adding a lexeme. In "END : IF" the colon
        // is the last lexeme, so the two stay separate.
        result.lexemes.back().token = Token::kEndIf;
        continue;
      }
      emit(token, std::string(word));
      continue;
    }
    // From here c is the current character and source[i] the next one, which the two-character
    // operators look at. They must be written without a blank: "< =" gives two tokens.
    ++i;
    switch (c) {
      case '+': emit(Token::kPlus); break;
      case '-': emit(Token::kMinus); break;
      case '*': emit(Token::kStar); break;
      case '/': emit(Token::kSlash); break;
      case '(': emit(Token::kOpen); break;
      case ')': emit(Token::kClose); break;
      case ',': emit(Token::kComma); break;
      case ';': emit(Token::kSemicolon); break;
      case ':': emit(Token::kColon); break;
      case '=': emit(Token::kEqual); break;
      case '<':
        if (i < n && source[i] == '>') {
          ++i;
          emit(Token::kNotEqual);
        } else if (i < n && source[i] == '=') {
          ++i;
          emit(Token::kLessEqual);
        } else {
          emit(Token::kLess);
        }
        break;
      case '>':
        if (i < n && source[i] == '=') {
          ++i;
          emit(Token::kGreaterEqual);
        } else {
          emit(Token::kGreater);
        }
        break;
      default:
        return fail(DescribeCharacter(c));
    }
  }
  // The last line is closed even without a final newline, so an empty source yields kEndOfLine and
  // kEndOfText.
  emit(Token::kEndOfLine);
  emit(Token::kEndOfText);
  return result;
}

}  // namespace kro::sim
