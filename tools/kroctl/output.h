// Where kroctl's results go: standard output, which carries nothing else (the library's
// diagnostic lines are routed to a handler of kroctl's, see main.cpp), so that a script
// reading kroctl's output sees only kroctl's lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "json.h"

namespace kro::cli {

class Output {
 public:
  Output(std::FILE* stream, bool json) : stream_(stream), json_(json) {}

  bool json() const { return json_; }
  std::FILE* stream() const { return stream_; }

  // One line of text, with its line end.
  void line(std::string_view text);
  // "key: value", the form of a record of several values in text mode.
  void field(std::string_view key, std::string_view value);
  // The --json form: one object on one line.
  void object(const Json& value);

 private:
  std::FILE* stream_;
  bool json_;
};

// True when `stream` is an interactive terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace kro::cli
