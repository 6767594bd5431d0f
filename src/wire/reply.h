// Replies of the controller as pure data: a payload read from the command channel becomes a
// reply record, and a record's body becomes fields. Nothing here touches a socket, so the
// readers can be tested and fuzzed alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/fields.h"
#include "wire/hex.h"

namespace kro {

// One reply from the controller: its first field, and everything after the first "|".
struct ReplyRecord {
  std::string name;
  std::string body;
};

// The record a payload makes: the name up to the first "|" (the whole payload when there is
// none, with an empty body). Nothing for an empty payload or one that starts with "|" (a reply
// without a name, which no wait could ever take). The body is the payload's own text with the
// name taken off its front, never a copy of it.
std::optional<ReplyRecord> ParseReply(std::string payload);
// The same record copied out of a payload that stays where it is (a buffer kept for the next
// read): the name and the body, each copied once.
std::optional<ReplyRecord> ReplyOf(std::string_view payload);

// The whole body read as the controller's hexadecimal result code.
inline std::uint32_t CodeOf(std::string_view body) { return ParseHex(body); }

// A reply body split at "|" into fields, empty fields kept, so a body with k separators has
// k + 1 fields and never fewer than one. The fields are found as they are read (SplitFields),
// so a body of any number of fields costs no more than its text; read them in order. Not to
// be read by several threads at once.
class FieldReply {
 public:
  FieldReply() : FieldReply(std::string()) {}
  explicit FieldReply(std::string body);
  // A moved-from reply is an empty body: one empty field.
  FieldReply(FieldReply&& other) noexcept;
  FieldReply& operator=(FieldReply&& other) noexcept;
  FieldReply(const FieldReply&) = delete;
  FieldReply& operator=(const FieldReply&) = delete;

  std::size_t size() const { return fields_.size(); }
  // Whether the body has at least `n` fields, without counting them all.
  bool hasAtLeast(std::size_t n) const { return fields_.hasAtLeast(n); }
  // The whole body, separators included.
  std::string_view body() const { return body_; }
  // Field `i`; empty for a field beyond the last.
  std::string_view operator[](std::size_t i) const { return fields_[i]; }
  // The first field as the controller's hexadecimal result code.
  std::uint32_t code() const { return ParseHex(fields_[0]); }

 private:
  std::string body_;
  SplitFields fields_;  // over body_
};

}  // namespace kro
