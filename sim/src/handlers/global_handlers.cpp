// Global variables: GetGlobalVars, SetGlobalVars, WriteInitial.
#include "handlers/handlers.h"

namespace kro::sim::handlers {

namespace {

// "Word|type|start|count|": the run of globals a command is about.
bool ReadRun(const Request& r, std::int64_t& type, std::int64_t& start, std::int64_t& count) {
  // The chain stops at the first field that is missing or not an integer, so on false the outputs
  // after it keep their old values.
  return r.integer(0, type) && r.integer(1, start) && r.integer(2, count);
}

}  // namespace

void GetGlobals(const Request& r, HandlerContext& c, CommandStream& s) {
  std::int64_t type = 0, start = 0, count = 0;
  if (!ReadRun(r, type, start, count)) return s.reply(FieldsReply(r.name, kBadArgument));
  std::vector<std::string> values;
  const Code code = c.controller.machine().readGlobals(type, start, count, values);
  // The whole run travels as one comma-joined field, which ValueReply leaves out when the code is
  // not kOk.
  s.reply(ValueReply(r.name, code, Join(values, ',')));
}

void SetGlobals(const Request& r, HandlerContext& c, CommandStream& s) {
  // "SetGlobalVars|type|start|count|v|v|...|": as many values as the count says.
  std::int64_t type = 0, start = 0, count = 0;
  // ReadRun goes first: its success proves at least three fields, so begin() + 3 below stays in
  // range. "SetGlobalVars|0|10|2|1.5|2.5|" leaves five fields, and 5 - 3 matches the count of 2.
  if (!ReadRun(r, type, start, count) || count != static_cast<std::int64_t>(r.fields.size()) - 3) {
    return s.reply(CodeReply(r.name, kBadArgument));
  }
  const std::vector<std::string_view> values(r.fields.begin() + 3, r.fields.end());
  s.reply(CodeReply(r.name, c.controller.machine().writeGlobals(type, start, values)));
}

void WriteInitial(const Request& r, HandlerContext& c, CommandStream& s) {
  c.controller.machine().saveInitialGlobals();
  s.reply(CodeReply(r.name, kOk));
}

}  // namespace kro::sim::handlers
