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
    record.body = payload.substr(bar + 1);
    payload.resize(bar);
    record.name = std::move(payload);
  }
  return record;
}

FieldReply::FieldReply(std::string body) : body_(std::move(body)), fields_(SplitKeepEmpty(body_, '|')) {}

FieldReply& FieldReply::operator=(FieldReply&& other) noexcept {
  if (this == &other) return *this;
  // The views point into the other's text, which a move may reallocate when it is short:
  // split again rather than trust them. The other is left an empty body of one empty field.
  body_ = std::move(other.body_);
  fields_ = SplitKeepEmpty(body_, '|');
  other.body_.clear();
  other.fields_ = SplitKeepEmpty(other.body_, '|');
  return *this;
}

}  // namespace kro
