// Command-line parsing for kroctl, without dependencies: each command declares its options,
// and the parser splits the words after the command name into those options and positional
// arguments. Typed conversions read numbers in the classic locale and report the argument by
// name when it does not convert.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kro::cli {

// A mistake in the command line: reported with a pointer to --help, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionRule {
  std::string_view name;       // without the leading "--"
  std::string_view valueName;  // empty for a flag
  std::string_view help;
  char shortName = '\0';       // the letter of its one-dash form ("-p 8001"), if it has one
};

// True when `word` is an option's one-dash form: "-" and a letter ("-p", "-j", "-p8001").
// "-3" and "-.5" are numbers and "-" alone names standard input: positional, all of them.
bool IsShortOption(std::string_view word);

class Arguments {
 public:
  // Parses `words` against `options`: "--name value", "--name=value", flags, and the one-dash
  // forms "-x value", "-xvalue" and flags run together ("-jq"); "--" ends the options, and a
  // lone "-" or a negative number is positional. Throws UsageError for an unknown option or a
  // missing value.
  static Arguments Parse(const std::vector<std::string>& words, const std::vector<OptionRule>& options);

  std::size_t count() const { return positional_.size(); }
  const std::string& at(std::size_t index) const { return positional_.at(index); }
  const std::vector<std::string>& positional() const { return positional_; }

  bool flag(std::string_view name) const { return values_.count(std::string(name)) != 0; }
  // The value of an option given once; of one given several times, the last.
  std::optional<std::string> option(std::string_view name) const;
  // Every value of an option that may be repeated ("--program a --program b"), in the order
  // given; empty when it was not given.
  std::vector<std::string> options(std::string_view name) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> values_;
};

// Checks the count of positional arguments against a command's bounds; `usage` is what the
// message shows after "usage: " ("kroctl encrypt file SRC DST"). Throws UsageError.
void CheckArgumentCount(const Arguments& arguments, std::size_t least, std::size_t most, std::string_view usage);

// Conversions of one argument; `what` names it in the error message.
std::int64_t ParseInteger(std::string_view text, std::string_view what, std::int64_t low, std::int64_t high);
std::int32_t ParseInt32(std::string_view text, std::string_view what);
std::uint32_t ParseUInt32(std::string_view text, std::string_view what);
double ParseDouble(std::string_view text, std::string_view what);
// A length of time in seconds: a finite number greater than 0 ("0.5", "30"); anything else,
// "0", "-1", "nan" and "inf" among them, is a UsageError.
double ParseSeconds(std::string_view text, std::string_view what);
// A TCP port: 1 to 65535 in decimal digits. `what` names where it came from ("--port").
std::string ParsePort(std::string_view text, std::string_view what);

}  // namespace kro::cli
