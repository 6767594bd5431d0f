// What every command handler reads and writes: the command text taken apart, and the forms of
// a reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result_codes.h"

namespace kro::sim {

// A command text taken apart: the name, and the fields after it. The separator that ends the
// last field makes an empty field of its own, which is dropped; `rest(i)` gives the raw text
// from field i on, for commands whose last part may hold separators or none at all.
struct Request {
  explicit Request(std::string_view payload);

  bool has(std::size_t i) const { return i < fields.size(); }
  std::string_view field(std::size_t i) const { return has(i) ? fields[i] : std::string_view(); }
  bool integer(std::size_t i, std::int64_t& value) const;
  // Everything after field i's leading separator, raw (the separator after the name leads
  // field 0); false when the text has fewer fields.
  bool rest(std::size_t i, std::string_view& out) const;

  std::string_view text;
  std::string_view name;
  std::vector<std::string_view> fields;
};

// A reply that carries data: the code, then every field followed by "|". The trailing
// separator keeps a failure code readable for a host that needs two fields.
std::string FieldsReply(std::string_view name, Code code, const std::vector<std::string>& fields = {});

// The reply of a command that answers one value: the value when `code` is kOk, else the
// code alone in its field.
std::string ValueReply(std::string_view name, Code code, const std::string& value);

// A reply that is its code alone. Nothing may follow the code: a host reads the whole body
// as the code, and a separator after it would read as failure.
std::string CodeReply(std::string_view name, Code code);

std::string Join(const std::vector<std::string>& items, char separator);

// The digest text of `bytes`, as files travel with it: 32 lowercase hexadecimal digits of MD5.
std::string DigestOf(std::string_view bytes);

// The reply of a command about the program named in field 0 that answers a code alone:
// `operation(program)`, or kBadArgument when the name is missing.
template <typename Operation>
std::string ProgramCodeReply(const Request& r, Operation&& operation) {
  const std::string_view program = r.field(0);
  return CodeReply(r.name, program.empty() ? kBadArgument : operation(program));
}

}  // namespace kro::sim
