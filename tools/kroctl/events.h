// What one controller reports of its own accord, as the library's listener hands it over: the
// library calls kroctl's event handler on the listener thread of that controller's link, and
// the handler only queues, so the listener is never held up by kroctl's output. Two readers
// take from here:
//
//  - a streaming command (watch, run --follow) takes every report in arrival order;
//  - vars claims the LastError that explains each reference the controller could not read
//    (the call itself succeeds, so the library's failure detail has none of them), and a link
//    that closed is explained by the controller's last word.
//
// The handler is installed before the link opens, so nothing reported after the connect is
// missed, and removed before the link closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kro.h"

namespace kro::cli {

struct Event {
  enum class Kind { Message, State, Status, Error };
  Kind kind;
  std::string task;  // for Message and State
  std::string code;  // for Error: the controller's code as it sent it (hexadecimal digits)
  std::string text;  // the output, the state, the status or the error text
};

class Events {
 public:
  Events() = default;
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Sets and removes the event handler of `link`.
  void install(KRO_Link* link);
  void uninstall(KRO_Link* link);

  // From now on every report is kept for take(); before, only LastErrors are.
  void startStreaming();
  // The reports that arrived since the last take, in arrival order; waits up to `timeout`
  // for the first when there is none yet.
  std::vector<Event> take(std::chrono::milliseconds timeout);

  // The text of a LastError with `code` (and, when `prefix` is given, a text that begins
  // with it) that no earlier claim took; waits until `deadline` for it to arrive. Each
  // LastError is claimed once.
  std::optional<std::string> claimError(std::uint32_t code, const std::string& prefix,
                                        std::chrono::steady_clock::time_point deadline);
  // The text of the last LastError that arrived, whatever its code, unless it was claimed or
  // is older than `recent`: the controller's last word before a link that it closed.
  std::optional<std::string> lastUnclaimedError(std::chrono::steady_clock::duration recent);

 private:
  struct Error {
    std::uint32_t code;
    std::string text;
    std::chrono::steady_clock::time_point arrived;
    bool claimed = false;
  };
  void receive(std::uint32_t kind, const char* name, const char* text, std::uint32_t length);
  static void KRO_CALL Handler(void* user, std::uint32_t kind, const char* name, const char* text, std::uint32_t length);

  std::mutex mutex_;
  std::condition_variable arrived_;
  bool streaming_ = false;
  std::deque<Event> queue_;
  std::deque<Error> errors_;  // the latest ones, bounded
};

// The controller's code as its LastError names it ("A0000006"); nullopt for a name that is
// not a hexadecimal code.
std::optional<std::uint32_t> ParseErrorCode(const std::string& name);

}  // namespace kro::cli
