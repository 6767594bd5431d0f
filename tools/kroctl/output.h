// Where kroctl's results go: standard output, which carries nothing else (the library's
// diagnostic lines are routed to a handler of kroctl's, see main.cpp), so that a script
// reading kroctl's output sees only kroctl's lines; and its errors and notes (a project's file
// list), which go to standard error.
//
// A run on several controllers gives each its own Output, which names its controller on every
// line ("HOST:PORT " before each line, a "host" member first in each JSON object) and holds
// the lines until that controller's command is over: its lines then appear together, in the
// order they were written, never between another controller's.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace kro::cli {

class Output {
 public:
  // Straight to the streams: a run on one controller.
  Output(std::FILE* stream, bool json) : stream_(stream), json_(json) {}
  // For controller `host` of several: lines held until flush(), which writes them under
  // `streams`, the lock that all the controllers' Outputs share.
  Output(std::FILE* stream, bool json, std::string host, std::mutex& streams)
      : stream_(stream), json_(json), host_(std::move(host)), streams_(&streams) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool json() const { return json_; }
  // The stream a command may write partial lines to (run --follow's task output): only on a
  // run on one controller, where nothing is held back.
  std::FILE* stream() const { return stream_; }

  // One line of text, with its line end.
  void line(std::string_view text);
  // "key: value", the form of a record of several values in text mode.
  void field(std::string_view key, std::string_view value);
  // The --json form: one object on one line.
  void object(const Json& value);
  // One line, or one object, on standard error: an error, what a transfer did to a file.
  void note(std::string_view text);
  void noteObject(const Json& value);

  // True once a result has gone to standard output.
  bool wroteResult() const { return wroteResult_; }
  // Writes the held lines, if any.
  void flush();

 private:
  // Writes `text` and a line end to `to`, or holds it for flush().
  void emit(std::FILE* to, std::string text);
  std::string prefixed(std::string_view text) const;
  std::string tagged(const Json& value) const;

  std::FILE* stream_;
  bool json_;
  std::string host_;  // empty on a run on one controller
  std::mutex* streams_ = nullptr;
  std::vector<std::pair<std::FILE*, std::string>> held_;
  bool wroteResult_ = false;
};

// True when `stream` is an interactive terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace kro::cli
