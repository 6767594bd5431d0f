/*
 * Splits the words of a command line into options and positional arguments, then converts single
 * texts to numbers with the argument's name in the error. Arguments::Parse looks each option up in
 * the command's rules and files its values under the long name, which the accessors later search.
 * The number parsers share no state: the 32-bit ones narrow what ParseInteger has bounded, and
 * ParseSeconds adds its own limits to ParseDouble. Every refusal here is thrown as a UsageError.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace kro::cli {

namespace {
const OptionRule* Find(const std::vector<OptionRule>& options, std::string_view name) {
  const auto it = std::find_if(options.begin(), options.end(),
                               [&](const OptionRule& o) { return o.name == name; });
  // The pointer leads into the caller's vector, so it holds only as long as that vector is neither
  // changed nor destroyed.
  return it == options.end() ? nullptr : &*it;
}

const OptionRule* FindShort(const std::vector<OptionRule>& options, char letter) {
  const auto it = std::find_if(options.begin(), options.end(),
                               [&](const OptionRule& o) { return o.shortName == letter; });
  return it == options.end() ? nullptr : &*it;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }
}  // namespace

bool IsShortOption(std::string_view word) {
  // The cast matters because isalpha is undefined for a negative char, which a byte beyond ASCII
  // can be.
  return word.size() >= 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])) != 0;
}

Arguments Arguments::Parse(const std::vector<std::string>& words, const std::vector<OptionRule>& options) {
  Arguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!optionsEnded && IsShortOption(word)) {
      // Flags may run together ("-jq"); a letter that takes a value takes the rest of the word
      // or, when that is empty, the next word.
      for (std::size_t at = 1; at < word.size(); ++at) {
        const OptionRule* known = FindShort(options, word[at]);
        if (known == nullptr) throw UsageError("unknown option " + Quoted(std::string("-") + word[at]));
        // Filing under the long name lets "-p 8001" and the long form of the same option add to
        // one list, in the order given.
        const std::string name(known->name);
        if (known->valueName.empty()) {
          // A flag stores an empty string, so that its key exists for flag() and its list has a
          // last element for option().
          parsed.values_[name].push_back(std::string());
          continue;
        }
        // With a flag j and an option p that takes a value, "-jp8001" stores j at index 1, then p
        // at index 2 with "8001" from index 3 on.
        if (at + 1 < word.size()) {
          parsed.values_[name].push_back(word.substr(at + 1));
        } else if (i + 1 < words.size()) {
          parsed.values_[name].push_back(words[++i]);
        } else {
          throw UsageError(std::string("option -") + word[at] + " needs a value " + std::string(known->valueName));
        }
        // The value used up the rest of the word, so its characters must not be read as further
        // letters.
        break;
      }
      continue;
    }
    // Short options are already handled, so what arrives here with a single dash is "-" or
    // something like "-3".
    if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      parsed.positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = word.find('=');
    // In "--name=value" the equals sign is at 6, so the name is the 4 characters from index 2.
    // Only the first "=" splits: a value may contain more.
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionRule* known = Find(options, name);
    if (known == nullptr) throw UsageError("unknown option " + Quoted("--" + name));
    if (known->valueName.empty()) {
      if (equals != std::string::npos) throw UsageError("option --" + name + " takes no value");
      parsed.values_[name].push_back(std::string());
    } else if (equals != std::string::npos) {
      parsed.values_[name].push_back(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // The next word is taken whatever it looks like, so a value may be "-5" or even "--";
      // advancing i keeps it from being parsed again.
      parsed.values_[name].push_back(words[++i]);
    } else {
      throw UsageError("option --" + name + " needs a value " + std::string(known->valueName));
    }
  }
  return parsed;
}

std::optional<std::string> Arguments::option(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  // Parse creates an entry only together with a value, so the list is never empty here.
  return it->second.back();
}

std::vector<std::string> Arguments::options(std::string_view name) const {
  const auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

double ParseSeconds(std::string_view text, std::string_view what) {
  const double value = ParseDouble(text, what);
  // from_chars accepts "inf" and "nan", so ParseDouble lets them through and they have to be
  // refused here.
  if (!std::isfinite(value) || !(value > 0))
    throw UsageError(std::string(what) + " must be a number of seconds greater than 0, not " + Quoted(text));
  return value;
}

std::string ParsePort(std::string_view text, std::string_view what) {
  // Five digits at most keep std::stoi below 100000, so it cannot overflow; the digit test must
  // come first, since stoi throws its own exceptions on other text.
  const bool digits = !text.empty() && text.size() <= 5 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(std::string(text)) < 1 || std::stoi(std::string(text)) > 65535)
    throw UsageError(std::string(what) + " must be a port number from 1 to 65535, not " + Quoted(text));
  return std::string(text);
}

void CheckArgumentCount(const Arguments& arguments, std::size_t least, std::size_t most, std::string_view usage) {
  if (arguments.count() < least) throw UsageError("missing arguments; usage: " + std::string(usage));
  // A command without an upper bound passes kUnlimited, the largest size_t, which no count
  // exceeds.
  if (arguments.count() > most) throw UsageError("too many arguments; usage: " + std::string(usage));
}

std::int64_t ParseInteger(std::string_view text, std::string_view what, std::int64_t low, std::int64_t high) {
  std::int64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no "+"; a leading "+" is common enough in scripts to allow, but not
  // before a "-".
  const bool plus = first != last && *first == '+';
  if (plus) ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // Comparing end with last refuses trailing characters, as in "12x". After a skipped "+",
  // from_chars would read "-5" happily, hence the separate test for "+-5".
  if (text.empty() || (plus && first != last && *first == '-') || error != std::errc() || end != last)
    throw UsageError(std::string(what) + " must be a whole number, not " + Quoted(text));
  if (value < low || value > high)
    throw UsageError(std::string(what) + " must lie between " + std::to_string(low) + " and " +
                     std::to_string(high) + ", not " + Quoted(text));
  return value;
}

std::int32_t ParseInt32(std::string_view text, std::string_view what) {
  return static_cast<std::int32_t>(ParseInteger(text, what, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t ParseUInt32(std::string_view text, std::string_view what) {
  // Parsing in 64 bits first means "-1" fails the lower bound instead of wrapping to 4294967295.
  return static_cast<std::uint32_t>(ParseInteger(text, what, 0, std::numeric_limits<std::uint32_t>::max()));
}

double ParseDouble(std::string_view text, std::string_view what) {
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const bool plus = first != last && *first == '+';
  if (plus) ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || (plus && first != last && *first == '-') || error != std::errc() || end != last)
    throw UsageError(std::string(what) + " must be a number, not " + Quoted(text));
  return value;
}

}  // namespace kro::cli
