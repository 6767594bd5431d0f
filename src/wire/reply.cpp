#include "wire/reply.h"

#include <utility>

#include "wire/fields.h"

namespace kro {

std::optional<ReplyRecord> ParseReply(std::string payload) {
  if (payload.empty()) return std::nullopt;
  const std::size_t bar = payload.find('|');
  if (bar == 0) return std::nullopt;
  ReplyRecord record;
  if (bar == std::string::npos) {
    record.name = std::move(payload);
  } else {
    // The body stays where it was read: a reply of any size is held once.
    record.name = payload.substr(0, bar);
    payload.erase(0, bar + 1);
    record.body = std::move(payload);
  }
  return record;
}

std::optional<ReplyRecord> ReplyOf(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  const std::size_t bar = payload.find('|');
  if (bar == 0) return std::nullopt;
  ReplyRecord record;
  record.name = std::string(payload.substr(0, bar));
  if (bar != std::string_view::npos) record.body = std::string(payload.substr(bar + 1));
  return record;
}

FieldReply::FieldReply(std::string body) : body_(std::move(body)), fields_(body_, '|') {}

FieldReply::FieldReply(FieldReply&& other) noexcept : fields_(body_, '|') { *this = std::move(other); }

FieldReply& FieldReply::operator=(FieldReply&& other) noexcept {
  if (this == &other) return *this;
  // A short text lives inside the string object, so a move may give it another address:
  // the fields are found afresh in this object's own text, with the count they had if they
  // had been counted. The other is left an empty body of one empty field.
  const std::size_t count = other.fields_.countIfKnown();
  body_ = std::move(other.body_);
  fields_ = SplitFields(body_, '|', count);
  other.body_.clear();
  other.fields_ = SplitFields(other.body_, '|');
  return *this;
}

}  // namespace kro
