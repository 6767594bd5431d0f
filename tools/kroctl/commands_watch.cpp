// What the controller reports on its own, and task queries: watch, task, program-name.
#include <chrono>
#include <string>

#include "buffers.h"
#include "command.h"
#include "kro.h"
#include "watcher.h"

namespace kro::cli {

namespace {

// Task output may hold several lines and need not end with a line end: each line is shown
// on its own, prefixed, so that every event stays one line.
void PrintEvent(Output& out, const Event& event) {
  if (out.json()) {
    switch (event.kind) {
      case Event::Kind::Message:
        out.object(Json::Object({{"event", "message"}, {"task", event.task}, {"text", event.text}}));
        break;
      case Event::Kind::State:
        out.object(Json::Object({{"event", "state"}, {"task", event.task}, {"state", event.text}}));
        break;
      case Event::Kind::Status:
        out.object(Json::Object({{"event", "status"}, {"status", event.text}}));
        break;
      case Event::Kind::Error:
        out.object(Json::Object({{"event", "error"}, {"code", event.code}, {"text", event.text}}));
        break;
    }
    return;
  }
  switch (event.kind) {
    case Event::Kind::Message: {
      std::size_t from = 0;
      while (from < event.text.size()) {
        std::size_t end = event.text.find('\n', from);
        if (end == std::string::npos) end = event.text.size();
        std::string_view line(event.text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.line("message " + event.task + " " + std::string(line));
        from = end + 1;
      }
      break;
    }
    case Event::Kind::State: out.line("state " + event.task + " " + event.text); break;
    case Event::Kind::Status: out.line("status " + event.text); break;
    case Event::Kind::Error:
      out.line("error " + event.code + (event.text.empty() ? "" : " " + event.text));
      break;
  }
}

int IntervalOption(const Arguments& args) {
  const auto interval = args.option("interval");
  return interval ? static_cast<int>(ParseInteger(*interval, "--interval", 10, 60000)) : 200;
}

void Watch(Context& ctx) {
  const auto& args = ctx.args();
  const int interval = IntervalOption(args);
  const auto seconds = args.option("for");
  const double limit = seconds ? ParseDouble(*seconds, "--for") : -1;
  ctx.connect();
  InstallInterruptHandler();
  Watcher watcher(args.positional());
  const auto start = std::chrono::steady_clock::now();
  auto sink = [&](const Event& event) { PrintEvent(ctx.out(), event); };
  while (!Interrupted()) {
    watcher.poll(sink);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (limit >= 0 && elapsed.count() >= limit) break;
    SleepUnlessInterrupted(interval);
  }
  // One last look, so that what arrived during the final pause is not lost.
  watcher.poll(sink);
}

void Task(Context& ctx) {
  const auto& args = ctx.args();
  const std::string& name = args.at(0);
  const std::uint32_t kind = ParseUInt32(args.at(1), "KIND");
  ctx.connect();
  std::uint32_t length = 0;
  const std::uint32_t code = KRO_GetPrgInfo(name.c_str(), kind, TextBuffer(), &length);
  // Kind 2 is the output gathered since the last read: none is an empty answer, not a fault.
  if (code != KRO_E_NO_TASK_MESSAGES) ctx.check(code, name);
  const std::string value = code == KRO_OK ? TextOf(length) : std::string();
  if (ctx.json())
    ctx.out().object(Json::Object({{"task", name}, {"kind", kind}, {"value", value}}));
  else if (code == KRO_OK)
    ctx.out().line(value);
}

void ProgramName(Context& ctx) {
  const std::int32_t id = ParseInt32(ctx.args().at(0), "ID");
  ctx.connect();
  std::uint32_t length = 0;
  ctx.check(KRO_GetPrgNameByID(id, TextBuffer(), &length), std::to_string(id));
  const std::string name = TextOf(length);
  if (ctx.json())
    ctx.out().object(Json::Object({{"id", id}, {"name", name}}));
  else
    ctx.out().line(name);
}

}  // namespace

std::vector<Command> WatchCommands() {
  return {
      {"watch", "[TASK...]", "print what the controller reports, as it arrives",
       "Stays connected and prints, one event a line, what the controller reports on its own:\n"
       "  message TASK TEXT   a line of output of TASK\n"
       "  state TASK STATE    TASK entered STATE\n"
       "  status STATUS       the controller status changed\n"
       "  error CODE TEXT     the controller reported an error\n"
       "Output and states are followed for the tasks named (a task is named after the program\n"
       "it runs). kroctl polls the library every --interval milliseconds (default 200) for\n"
       "the output gathered since its last look, the task states, the last error and the\n"
       "status. Runs until interrupted (Ctrl-C, exit status 0) or for --for SECONDS.\n"
       "Output a task wrote before watch connected is not shown.",
       {"kroctl watch main", "kroctl --json watch main motion --for 5"},
       {{"for", "SECONDS", "stop after SECONDS"}, {"interval", "MS", "poll every MS milliseconds"}},
       0, kUnlimited, Watch},
      {"task", "NAME KIND", "read information about a task",
       "Prints information KIND about the task that runs program NAME. Kinds 2 and 3 are\n"
       "answered by the library from what the controller reported since this run connected\n"
       "(2 the task's output, nothing when there is none; 3 its state, \"0\" before any\n"
       "report), so they mostly serve 'kroctl watch'. Other kinds are the controller's; the\n"
       "simulator answers 0 the task's state (0 stopped, 1 running, 2 paused, 3 ended,\n"
       "4 failed), 1 the line it runs, 4 the lines it has run, 5 1 when it is debugged.",
       {"kroctl task main 0", "kroctl task main 1"}, {}, 2, 2, Task},
      {"program-name", "ID", "print the name of a program by its number",
       "Prints the name of program number ID on the controller.",
       {"kroctl program-name 0"}, {}, 1, 1, ProgramName},
  };
}

}  // namespace kro::cli
