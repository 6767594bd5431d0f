// Tokens of the simulator's BASIC. Keywords and names are case-insensitive; a comment runs
// from "'" or from the word REM to the end of its line. SPEED, MOVE and MOVEABS are names
// here: they start a motion statement only where an assignment does not, so a program may
// still call a variable "speed".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kro::sim {

enum class Token {
  kEndOfLine, kEndOfText,
  kNumber, kString, kName,
  // keywords
  kPrint, kLet, kIf, kThen, kElse, kEndIf, kEnd, kFor, kTo, kStep, kNext, kWhile, kWend,
  kWait, kIdle, kGosub, kReturn, kAnd, kOr, kNot, kMod,
  kVr, kDpos, kMpos, kAbs, kInt,
  // punctuation
  kPlus, kMinus, kStar, kSlash, kOpen, kClose, kComma, kSemicolon, kColon,
  kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual,
};

struct Lexeme {
  Token token = Token::kEndOfText;
  int line = 0;
  std::string text;   // names as written; string contents without the quotes
  double number = 0;  // kNumber
};

struct LexResult {
  std::vector<Lexeme> lexemes;  // always ends with kEndOfText
  int errorLine = 0;            // 0: no error
  std::string error;
};

LexResult Lex(std::string_view source);

// The keyword a name stands for, or kName when it is none.
Token KeywordOf(std::string_view name);

}  // namespace kro::sim
