// Programs and the controller: compile, run, stop, reset, reset-motion, write-initial,
// delete-decrypted.
#include <chrono>
#include <string>

#include "command.h"
#include "kro.h"
#include "streaming.h"

namespace kro::cli {

namespace {

// Flag conflicts are rejected before connecting, so a usage error never reaches the controller.
// The flags pick one of three library calls and the matching word for the JSON record; with
// neither flag the mode stays "normal".
void Compile(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& name = args.at(0);
  if (args.flag("release") && args.flag("debug")) throw UsageError("--release and --debug exclude each other");
  ctx.connect();
  const char* mode = "normal";
  std::uint32_t code;
  if (args.flag("release")) {
    mode = "release";
    code = KRO_LinkRtRlsCompile(ctx.link(), name.c_str());
  } else if (args.flag("debug")) {
    mode = "debug";
    code = KRO_LinkRtDbCompile(ctx.link(), name.c_str());
  } else {
    code = KRO_LinkRtCompile(ctx.link(), name.c_str());
  }
  // One check serves all three calls. It throws on a failure code, so the JSON record below is
  // written only for a compile that succeeded.
  ctx.check(code, name);
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"compiled", mode}}));
}

// Without --follow this returns as soon as the start is accepted. With it, the streamed events
// drive a small state machine until the task ends, the time limit passes or the user interrupts.
void Run(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& name = args.at(0);
  const bool follow = args.flag("follow");
  const auto seconds = args.option("timeout");
  if (seconds && !follow) throw UsageError("--timeout goes with --follow");
  // Parsed before connecting, so a malformed number fails before the program has been started.
  // Without the option the limit is 30 seconds.
  const double limit = seconds ? ParseSeconds(*seconds, "--timeout") : 30;
  ctx.connect();
  // Followed from before the start, so that not even the first report of the task is missed.
  if (follow) ctx.events().startStreaming();
  ctx.check(KRO_LinkRtRun(ctx.link(), name.c_str()), name);
  if (!follow) {
    if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"started", true}}));
    return;
  }
  // The controller reports a task's state as 1 while it runs, 3 once it has ended, 4 when it
  // stopped on an error, and 0 when it was stopped. Output comes before the state that ends
  // it, so all of it has been shown when the task is seen to end.
  std::string state = "0", error;
  // endsWithLine starts true so that a task which prints nothing gets no stray blank line at the
  // end.
  bool running = false, endsWithLine = true;
  // The callback returns true to keep following and false once the task is over. A false result
  // from Stream is reported below as the time limit running out.
  const bool ended = Stream(ctx, limit, [&](const Event& event) {
    // Kept for the failure message at the end: a later error replaces an earlier one, and the code
    // stands in when the event has no text.
    if (event.kind == Event::Kind::Error) error = event.text.empty() ? event.code : event.text;
    // Error events pass whatever task they carry; other events must belong to this program, so
    // another task's state cannot end the follow.
    if (event.task != name && event.kind != Event::Kind::Error) return true;
    if (ctx.json() && event.kind != Event::Kind::Status) ctx.out().object(EventJson(event));
    if (event.kind == Event::Kind::Message && !ctx.json() && !event.text.empty()) {
      std::fwrite(event.text.data(), 1, event.text.size(), ctx.out().stream());
      // Flushed per message, so output without a line end, such as a prompt, shows at once.
      std::fflush(ctx.out().stream());
      endsWithLine = event.text.back() == '\n';
    }
    if (event.kind != Event::Kind::State) return true;
    state = event.text;
    // A 0 counts as the end only after the task was seen active. States 0, 1, 0 end at the second
    // 0, because the first came while running was still false; 3 and 4 end the follow even if no
    // active state was seen.
    const bool over = state == "3" || state == "4" || (running && state == "0");
    running = running || state == "1" || state == "2";
    return !over;
  }, "run " + name + ": interrupted; the program runs on");
  if (!endsWithLine && !ctx.json()) ctx.out().line("");
  if (!ended) throw ToolError("run " + name + ": still running after " + FormatDouble(limit) + " s");
  // Written before the failure is thrown, so a JSON reader gets the final state of a failed task
  // too.
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"state", NumberOrText(state)}}));
  // Only state 4 becomes an error; a task that ended (3) or was stopped (0) returns normally.
  if (state == "4") throw ToolError("run " + name + ": the task failed" + (error.empty() ? "" : ": " + error));
}

void Stop(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  ctx.connect();
  ctx.check(KRO_LinkRtStop(ctx.link(), name.c_str()), name);
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"stopped", true}}));
}

// The commands without arguments that answer only with a code.
Handler Plain(std::uint32_t (KRO_CALL* call)(KRO_Link*), std::string_view key) {
  // key is captured as a view, not a copy, so its text must outlive the handler; the string
  // literals passed below do.
  return [call, key](Context& ctx) {
    ctx.connect();
    ctx.check(call(ctx.link()));
    if (ctx.json()) ctx.out().object(Json::Object({{std::string(key), true}}));
  };
}

void DeleteDecrypted(Context& ctx) {
  const std::string& name = ctx.args().at(0);
  ctx.connect();
  ctx.check(KRO_LinkDelDecryptedSrc(ctx.link(), name.c_str()), name);
  if (ctx.json()) ctx.out().object(Json::Object({{"program", name}, {"deleted", true}}));
}

}  // namespace

std::vector<Command> ProgramCommands() {
  // The two numbers before each handler match its count of positional arguments: 1, 1 for NAME and
  // 0, 0 for none. Handlers that read args.at(0) rely on them.
  return {
      {"compile", "NAME", "compile a program on the controller",
       "Compiles program NAME (its source NAME.bas must be on the controller; see\n"
       "'kroctl file download'). --release compiles for release, --debug for the debugger.\n"
       "Prints nothing on success; a compile error is the controller's code.",
       {"kroctl compile main", "kroctl compile --debug main"},
       {{"release", "", "compile for release"}, {"debug", "", "compile for debugging"}}, 1, 1, Compile},
      OneController({"run", "NAME", "run a compiled program",
       "Starts program NAME (compile it first). With --follow, stays connected, prints the\n"
       "program's output as it arrives and returns once the task has ended (state 3), was\n"
       "stopped (0) or failed (4, exit status 1 with the controller's error); it gives up\n"
       "after --timeout SECONDS (default 30), leaving the program running. With --json the\n"
       "output and the states are objects as 'kroctl watch' writes them, one a line as they\n"
       "arrive, and a last {\"program\":NAME,\"state\":STATE}. Ctrl-C stops following\n"
       "(exit status 130); the program runs on.",
       {"kroctl run main", "kroctl run main --follow --timeout 10"},
       {{"follow", "", "print the output until the task ends"},
        {"timeout", "SECONDS", "give up after SECONDS"}},
       1, 1, Run},
       "streams the task's output as it arrives", "follow"),
      {"stop", "NAME", "stop a running program",
       "Stops the task that runs program NAME. Prints nothing on success.",
       {"kroctl stop main"}, {}, 1, 1, Stop},
      {"reset", "", "reset the controller",
       "Sends the controller reset; the controller does not answer it. Prints nothing.",
       {"kroctl reset"}, {}, 0, 0, Plain(KRO_LinkCtrlReset, "reset")},
      {"reset-motion", "", "reset the motion information",
       "Resets the controller's motion information. Prints nothing on success.",
       {"kroctl reset-motion"}, {}, 0, 0, Plain(KRO_LinkResetMotionInfo, "reset-motion")},
      {"write-initial", "", "write the initial values",
       "Makes the controller write its initial values. Prints nothing on success.",
       {"kroctl write-initial"}, {}, 0, 0, Plain(KRO_LinkWriteInitialValue, "write-initial")},
      {"delete-decrypted", "NAME", "delete the decrypted source of a program",
       "Deletes the decrypted source of program NAME on the controller.",
       {"kroctl delete-decrypted main"}, {}, 1, 1, DeleteDecrypted},
  };
}

}  // namespace kro::cli
