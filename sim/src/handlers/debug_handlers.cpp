// The debugger: DbInit, DbQuit, DbBreakpoint, DbClearpoint, DbDeletepoints, DbRun,
// DbContinue, DbStep, DbNext, DbPause, DbLocalVars.
#include "handlers/handlers.h"

#include "wire/hex.h"

namespace kro::sim::handlers {

namespace {

// The debugger commands that move the task answer the line it then stands on.
void MoveTask(const Request& r, HandlerContext& c, CommandStream& s, DebugAction action) {
  if (r.field(0).empty()) return s.reply(FieldsReply(r.name, kBadArgument));
  std::uint32_t line = 0;
  const Code code = c.controller.programs().debug(r.field(0), action, line);
  s.reply(ValueReply(r.name, code, ToHex8(line)));
}

// "Word|program|line|": a breakpoint set or cleared.
void ChangeBreakpoint(const Request& r, CommandStream& s, Programs& programs,
                      Code (Programs::*change)(std::string_view, std::int64_t)) {
  std::int64_t line = 0;
  const Code code = !r.field(0).empty() && r.integer(1, line) ? (programs.*change)(r.field(0), line) : kBadArgument;
  s.reply(CodeReply(r.name, code));
}

}  // namespace

void DebugInit(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().debugInit(program); }));
}

void DebugQuit(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().debugQuit(program); }));
}

void SetBreakpoint(const Request& r, HandlerContext& c, CommandStream& s) {
  ChangeBreakpoint(r, s, c.controller.programs(), &Programs::setBreakpoint);
}

void ClearBreakpoint(const Request& r, HandlerContext& c, CommandStream& s) {
  ChangeBreakpoint(r, s, c.controller.programs(), &Programs::clearBreakpoint);
}

void DeleteBreakpoints(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(
      ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().deleteBreakpoints(program); }));
}

void DebugRun(const Request& r, HandlerContext& c, CommandStream& s) { MoveTask(r, c, s, DebugAction::kRun); }
void DebugContinue(const Request& r, HandlerContext& c, CommandStream& s) { MoveTask(r, c, s, DebugAction::kContinue); }
void DebugStep(const Request& r, HandlerContext& c, CommandStream& s) { MoveTask(r, c, s, DebugAction::kStep); }
void DebugNext(const Request& r, HandlerContext& c, CommandStream& s) { MoveTask(r, c, s, DebugAction::kNext); }
void DebugPause(const Request& r, HandlerContext& c, CommandStream& s) { MoveTask(r, c, s, DebugAction::kPause); }

void LocalVariables(const Request& r, HandlerContext& c, CommandStream& s) {
  // The scope is accepted and not used: a program of this BASIC has one set of variables.
  if (r.field(0).empty()) return s.reply(FieldsReply(r.name, kBadArgument));
  std::string listing;
  const Code code = c.controller.programs().localVariables(r.field(0), listing);
  s.reply(ValueReply(r.name, code, listing));
}

}  // namespace kro::sim::handlers
