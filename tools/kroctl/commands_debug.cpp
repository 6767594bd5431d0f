// The debugger: debug init|quit|break|clear|clear-all|run|continue|step|next|pause|locals.
#include <string>

#include "buffers.h"
#include "command.h"
#include "kro.h"

namespace kro::cli {

namespace {

// Builds the handler for a library call that needs just a program name and returns a code. `key`
// becomes the JSON member set to true, as in {"program": "main", "debugging": true}; without JSON,
// success prints nothing.
Handler NameOnly(std::uint32_t (KRO_CALL* call)(KRO_Link*, const char*), std::string_view key) {
  // The captures are copies, because the handler runs after NameOnly has returned. `key` is a
  // view, though, so the text behind it must outlive the handler, as the string literals in the
  // command table do.
  return [call, key](Context& ctx) {
    const std::string& name = ctx.args().at(0);
    ctx.connect();
    ctx.check(call(ctx.link(), name.c_str()), name);
    if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {std::string(key), true}}));
  };
}

// The stepping commands answer with the controller's position value, printed in decimal.
Handler Stepping(std::uint32_t (KRO_CALL* call)(KRO_Link*, const char*, std::uint32_t*)) {
  // `call` is captured by value, so each table entry keeps its own library function while sharing
  // this one body.
  return [call](Context& ctx) {
    const std::string& name = ctx.args().at(0);
    ctx.connect();
    std::uint32_t position = 0;
    // `position` is an output of the call and is printed only once the code has been checked, so
    // the initial 0 is not reported for a failed step.
    ctx.check(call(ctx.link(), name.c_str(), &position), name);
    if (ctx.json())
      ctx.out().object(Json::Object({{"program", name}, {"position", position}}));
    else
      ctx.out().line(std::to_string(position));
  };
}

// LINE is parsed before the connection is made, so a malformed number is refused without involving
// the controller.
void Break(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  const std::uint32_t line = ParseUInt32(ctx.args().at(1), "LINE");
  ctx.connect();
  ctx.check(KRO_LinkRtDbBreakpoint(ctx.link(), name.c_str(), line), name);
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"breakpoint", line}}));
}

void Clear(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  // The signed parser is used here and the unsigned one in Break, so the two commands do not
  // accept the same range for LINE.
  const std::int32_t line = ParseInt32(ctx.args().at(1), "LINE");
  ctx.connect();
  ctx.check(KRO_LinkRtDbClearpoint(ctx.link(), name.c_str(), line), name);
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"cleared", line}}));
}

// Fetches the listing as one text and passes it on unparsed, in JSON as a single string. Unlike
// the other debug handlers it has a result of variable length, so it goes through ReadSized.
void Locals(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  // The count is tested first because SCOPE is optional and at(1) exists only when it was given.
  // Without it the library receives an empty string, not a null pointer.
  const std::string scope = ctx.args().count() > 1 ? ctx.args().at(1) : std::string();
  ctx.connect();
  const SizedValue locals = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkRtGetDbgLocalVarsSized(ctx.link(), name.c_str(), scope.c_str(), buffer, capacity, length);
  });
  ctx.check(locals.code, name);
  const std::string& listing = locals.value;
  if (ctx.json())
    ctx.out().object(Json::Object({{"program", name}, {"scope", scope}, {"locals", listing}}));
  else
    ctx.out().line(listing);
}

}  // namespace

// NameOnly and Stepping run while this table is built and return the handlers stored in it; no
// connection is made until a handler is called. A new debugger call that takes just a name, or a
// name and a position, needs only an entry here. One with further arguments needs its own handler,
// as Break, Clear and Locals have, and argument limits that match the indexes it reads.
std::vector<Command> DebugCommands() {
  return {
      {"debug init", "NAME", "put a program into debug mode",
       "Puts program NAME into debug mode (compile it with 'kroctl compile --debug' first).",
       {"kroctl debug init main"}, {}, 1, 1, NameOnly(KRO_LinkRtDbInit, "debugging")},
      {"debug quit", "NAME", "leave debug mode",
       "Takes program NAME out of debug mode.", {"kroctl debug quit main"}, {}, 1, 1,
       NameOnly(KRO_LinkRtDbQuit, "quit")},
      {"debug break", "NAME LINE", "set a breakpoint",
       "Sets a breakpoint at LINE of program NAME.", {"kroctl debug break main 12"}, {}, 2, 2, Break},
      {"debug clear", "NAME LINE", "clear a breakpoint",
       "Clears the breakpoint at LINE of program NAME.", {"kroctl debug clear main 12"}, {}, 2, 2, Clear},
      {"debug clear-all", "NAME", "clear every breakpoint",
       "Clears all breakpoints of program NAME.", {"kroctl debug clear-all main"}, {}, 1, 1,
       NameOnly(KRO_LinkRtDbDeletepoints, "cleared")},
      {"debug run", "NAME", "run in debug mode",
       "Runs program NAME in debug mode up to its next breakpoint; prints the position value\n"
       "the controller reports (the line it stopped at).",
       {"kroctl debug run main"}, {}, 1, 1, Stepping(KRO_LinkRtDbRun)},
      {"debug continue", "NAME", "continue to the next breakpoint",
       "Continues program NAME to its next breakpoint; prints the position value.",
       {"kroctl debug continue main"}, {}, 1, 1, Stepping(KRO_LinkRtDbContinue)},
      {"debug step", "NAME", "execute one line, stepping into calls",
       "Executes one line of program NAME, entering called routines; prints the position value.",
       {"kroctl debug step main"}, {}, 1, 1, Stepping(KRO_LinkRtDbStep)},
      {"debug next", "NAME", "execute one line, stepping over calls",
       "Executes one line of program NAME, running called routines whole; prints the position\n"
       "value.",
       {"kroctl debug next main"}, {}, 1, 1, Stepping(KRO_LinkRtDbNext)},
      {"debug pause", "NAME", "pause a program running in debug mode",
       "Pauses program NAME; prints the position value.", {"kroctl debug pause main"}, {}, 1, 1,
       Stepping(KRO_LinkRtDbPause)},
      {"debug locals", "NAME [SCOPE]", "list local variables",
       "Prints the local variables of program NAME in SCOPE (a routine name; empty by default)\n"
       "as the controller lists them.",
       {"kroctl debug locals main", "kroctl debug locals main move_to"}, {}, 1, 2, Locals},
  };
}

}  // namespace kro::cli
