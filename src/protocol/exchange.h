// One command exchange: send a text, wait for the reply of a given name, read its body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/fields.h"
#include "wire/hex.h"
#include "link/link_state.h"
#include "link/result_codes.h"

namespace kro {

// The connection-state tests the commands make before they send.
enum class StateRule {
  kNone,        // test nothing: a closed link shows as a failed send
  kNotZero,     // refuse state 0 only
  kConnected,   // require state 1
};

// The lock and state preconditions, in their fixed order: the lock flag first (when the
// command is refused while the controller is locked), then the connection state.
Result CheckPreconditions(StateRule state, bool refusedWhileLocked = false);

// Sends `text` and waits for the reply named `replyName`. Returns 0 with `reply` filled; the
// send's own code when the send fails; KRO_E_COMMUNICATION when no such reply comes.
Result Exchange(std::string_view text, std::string_view replyName, ReplyRecord& reply);

// The whole reply body read as the controller's hexadecimal result code.
inline Result CodeOf(std::string_view body) { return ParseHex(body); }

// An exchange whose reply body is the result code, nothing else.
Result ExchangeForCode(std::string_view text, std::string_view replyName);

// A reply whose body is split at "|" into fields, empty fields kept.
class FieldReply {
 public:
  FieldReply() = default;
  FieldReply(const FieldReply&) = delete;
  FieldReply& operator=(const FieldReply&) = delete;

  std::size_t size() const { return fields_.size(); }
  std::string_view operator[](std::size_t i) const { return fields_[i]; }
  // The first field as the controller's hexadecimal result code.
  Result code() const { return ParseHex(fields_[0]); }
  const std::string& body() const { return body_; }

 private:
  friend Result ExchangeForFields(std::string_view, std::string_view, std::size_t, FieldReply&);
  std::string body_;
  std::vector<std::string_view> fields_;
};

// An exchange whose reply body has fields: KRO_E_COMMUNICATION when it has fewer than
// `minFields`. On 0 the caller reads the code and the data from `reply`.
Result ExchangeForFields(std::string_view text, std::string_view replyName, std::size_t minFields, FieldReply& reply);

}  // namespace kro
