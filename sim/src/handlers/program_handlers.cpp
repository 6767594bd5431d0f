// Programs and tasks: Compile, RlsCompile, DbCompile, Run, Stop, ResetCtrl, GetTaskInfo,
// GetProgramNameByID.
#include "handlers/handlers.h"

namespace kro::sim::handlers {

void Compile(const Request& r, HandlerContext& c, CommandStream& s) {
  // The simulator compiles release and debug builds alike; every compiled program can be
  // debugged.
  s.reply(ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().compile(program); }));
}

void Run(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().run(program); }));
}

void Stop(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(ProgramCodeReply(r, [&](std::string_view program) { return c.controller.programs().stopTask(program); }));
}

void ResetController(const Request&, HandlerContext& c, CommandStream&) {
  // The host awaits no reply to a reset.
  c.controller.reset();
}

void TaskInfo(const Request& r, HandlerContext& c, CommandStream& s) {
  std::int64_t kind = 0;
  std::string text;
  const Code code =
      !r.field(0).empty() && r.integer(1, kind) ? c.controller.programs().taskInfo(r.field(0), kind, text) : kBadArgument;
  s.reply(ValueReply(r.name, code, text));
}

void ProgramName(const Request& r, HandlerContext& c, CommandStream& s) {
  std::int64_t id = 0;
  std::string name;
  const Code code = r.integer(0, id) ? c.controller.programs().programName(id, name) : kBadArgument;
  s.reply(ValueReply(r.name, code, name));
}

}  // namespace kro::sim::handlers
