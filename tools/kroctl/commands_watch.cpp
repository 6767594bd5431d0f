// What the controller reports on its own, and task queries: watch, task, program-name.
#include <algorithm>
#include <string>

#include "buffers.h"
#include "command.h"
#include "kro.h"
#include "streaming.h"

namespace kro::cli {

namespace {

// Task output may hold several lines and need not end with a line end: each line is shown
// on its own, prefixed, so that every event stays one line.
void PrintEvent(Output& out, const Event& event) {
  // In JSON mode the whole event becomes one object, so the splitting into lines below applies to
  // plain text only.
  if (out.json()) {
    out.object(EventJson(event));
    return;
  }
  switch (event.kind) {
    case Event::Kind::Message: {
      std::size_t from = 0;
      // Cuts the text at each line end and drops a carriage return before it. "a\r\nb" gives "a"
      // (end 2, from 3), then "b" (no line end left, so end is the size 4 and from becomes 5). A
      // final line end adds no blank line, an empty line in the middle is still printed with its
      // prefix, and an empty text prints nothing.
      while (from < event.text.size()) {
        std::size_t end = event.text.find('\n', from);
        if (end == std::string::npos) end = event.text.size();
        std::string_view line(event.text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.line("message " + event.task + " " + std::string(line));
        // This can step one past the size after a last line without a line end; the loop condition
        // then stops before from is used again.
        from = end + 1;
      }
      break;
    }
    case Event::Kind::State: out.line("state " + event.task + " " + event.text); break;
    case Event::Kind::Status: out.line("status " + event.text); break;
    case Event::Kind::Error:
      // The separating space is added only when there is text, so a bare code leaves no trailing
      // blank.
      out.line("error " + event.code + (event.text.empty() ? "" : " " + event.text));
      break;
  }
}

void Watch(Context& ctx) {
  const auto& args = ctx.args();
  // The options are parsed ahead of the connect, so a malformed --for is refused without touching
  // the controller.
  const auto seconds = args.option("for");
  const std::optional<double> limit = seconds ? std::optional<double>(ParseSeconds(*seconds, "--for")) : std::nullopt;
  const std::vector<std::string>& tasks = args.positional();
  // Streaming starts before the connect, so the status the controller reports as the link
  // opens is the first line.
  ctx.events().startStreaming();
  ctx.connect();
  // Only task output and task states carry a task name, so only they are filtered. With "watch
  // main", a state of task "motion" is dropped, while a status or an error is still printed. Names
  // must match exactly, including case.
  auto followed = [&](const Event& event) {
    const bool ofTask = event.kind == Event::Kind::Message || event.kind == Event::Kind::State;
    return !ofTask || tasks.empty() || std::find(tasks.begin(), tasks.end(), event.task) != tasks.end();
  };
  // The callback returns true for a dropped event as well as for a printed one, so the filter has
  // no say in how long the stream runs.
  Stream(ctx, limit, [&](const Event& event) {
    if (followed(event)) PrintEvent(ctx.out(), event);
    return true;
  }, "");
}

void Task(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& name = args.at(0);
  const std::uint32_t kind = ParseUInt32(args.at(1), "KIND");
  ctx.connect();
  const SizedValue info = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetPrgInfoSized(ctx.link(), name.c_str(), kind, buffer, capacity, length);
  });
  // Kind 2 is the output gathered since the last read: none is an empty answer, not a fault.
  if (info.code != KRO_E_NO_TASK_MESSAGES) ctx.check(info.code, name);
  // An answer without messages differs by mode: JSON still prints an object, so a reader gets one
  // result for each call, while plain text prints nothing at all instead of an empty line.
  if (ctx.json())
    ctx.out().object(Json::Object({{"task", name}, {"kind", kind}, {"value", NumberOrText(info.value)}}));
  else if (info.code == KRO_OK)
    ctx.out().line(info.value);
}

// The number is parsed before connecting, and it is also the label handed to the check, so a
// failure can be tied to the ID that was asked for.
void ProgramName(Context& ctx) {
  const std::int32_t id = ParseInt32(ctx.args().at(0), "ID");
  ctx.connect();
  const SizedValue name = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetPrgNameByIDSized(ctx.link(), id, buffer, capacity, length);
  });
  ctx.check(name.code, std::to_string(id));
  // The name goes into the JSON as it is, not through NumberOrText as in Task, so a program whose
  // name is all digits is not turned into a number.
  if (ctx.json())
    ctx.out().object(Json::Object({{"id", id}, {"name", name.value}}));
  else
    ctx.out().line(name.value);
}

}  // namespace

// The two numbers before each handler are the least and the most positional arguments. Task and
// ProgramName read args by position without counting them, so lowering a minimum here means adding
// a check there.
std::vector<Command> WatchCommands() {
  return {
      OneController({"watch", "[TASK...]", "print what the controller reports, as it arrives",
       "Stays connected and prints, one event a line and in the order they arrive, what the\n"
       "controller reports on its own:\n"
       "  message TASK TEXT   a line of output of TASK\n"
       "  state TASK STATE    TASK entered STATE\n"
       "  status STATUS       the controller status changed\n"
       "  error CODE TEXT     the controller reported an error\n"
       "Output and states are shown for the tasks named (a task is named after the program\n"
       "it runs), or for every task when none is named. With --json each event is one object\n"
       "a line, written as it arrives. Runs until interrupted (Ctrl-C, exit status 130) or\n"
       "for --for SECONDS (exit status 0). Output a task wrote before watch connected is not\n"
       "shown.",
       {"kroctl watch main", "kroctl --json watch main motion --for 5"},
       {{"for", "SECONDS", "stop after SECONDS"}},
       0, kUnlimited, Watch},
       "it streams what the controller reports as it arrives"),
      {"task", "NAME KIND", "read information about a task",
       "Prints information KIND about the task that runs program NAME. Kinds 2 and 3 are\n"
       "answered by the library from what the controller reported since this run connected\n"
       "(2 the task's output, nothing when there is none; 3 its state, \"0\" before any\n"
       "report), so they mostly serve programs that stay connected. Other kinds are the\n"
       "controller's; the simulator answers 0 the task's state (0 stopped, 1 running,\n"
       "2 paused, 3 ended, 4 failed), 1 the line it runs, 4 the lines it has run, 5 1 when it\n"
       "is debugged.",
       {"kroctl task main 0", "kroctl task main 1"}, {}, 2, 2, Task},
      {"program-name", "ID", "print the name of a program by its number",
       "Prints the name of program number ID on the controller.",
       {"kroctl program-name 0"}, {}, 1, 1, ProgramName},
  };
}

}  // namespace kro::cli
