// The command table: every kroctl command is one entry with its usage, its help text with an
// example, its options and its handler. Families of commands live in commands_*.cpp, each
// contributing its entries; main.cpp only parses the global options and dispatches.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "output.h"
#include "session.h"

namespace kro::cli {

class Context;
using Handler = std::function<void(Context&)>;

constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
// As a command's localArgument: every positional argument names something on this PC.
constexpr std::size_t kEveryArgument = kUnlimited;

struct Command {
  // The tables list the fields in this order; the last two are rarely given.
  Command(std::string_view name, std::string_view synopsis, std::string_view summary, std::string_view details,
          std::vector<std::string_view> examples, std::vector<OptionRule> options, std::size_t minArgs,
          std::size_t maxArgs, Handler handler, std::optional<std::size_t> localArgument = std::nullopt,
          bool portOptional = false)
      : name(name), synopsis(synopsis), summary(summary), details(details), examples(std::move(examples)),
        options(std::move(options)), minArgs(minArgs), maxArgs(maxArgs), handler(std::move(handler)),
        localArgument(localArgument), portOptional(portOptional) {}

  std::string_view name;      // one word, or a group and a word: "debug step"
  std::string_view synopsis;  // the arguments after the name: "NAME [SCOPE]"
  std::string_view summary;   // one line for the command list
  std::string_view details;   // what it does and what it prints; may be several lines
  std::vector<std::string_view> examples;
  std::vector<OptionRule> options;
  std::size_t minArgs;
  std::size_t maxArgs;        // kUnlimited for a list
  Handler handler;
  // The positional argument that names a local path and never reaches the controller, so
  // it may hold a "|"; none for most commands, kEveryArgument for a command that never
  // talks to a controller.
  std::optional<std::size_t> localArgument;
  // Runs without a controller when no port is given (the handler asks hasPort()).
  bool portOptional;

  // True when positional argument `index` stays on this PC.
  bool isLocal(std::size_t index) const {
    return localArgument && (*localArgument == index || *localArgument == kEveryArgument);
  }
};

class Context {
 public:
  Context(const Command& command, Arguments arguments, Output& output, Session& session)
      : command_(command), arguments_(std::move(arguments)), output_(output), session_(session) {}

  const Command& command() const { return command_; }
  const Arguments& args() const { return arguments_; }
  Output& out() { return output_; }
  bool json() const { return output_.json(); }

  // The open link; connects on first use.
  Session& session() {
    session_.connect();
    return session_;
  }
  // Calls session() and returns nothing: for handlers that only need the link open.
  void connect() { session(); }
  // True when a port was given to connect to (always, unless the command is portOptional).
  bool hasPort() const { return !session_.endpoint().port.empty(); }

  // Throws Failure for a non-zero code, naming the command and `detail`, with the
  // controller's reason when it gives one.
  void check(std::uint32_t code, std::string_view detail = {}) const;
  // The controller's reason for refusing with `code`: the text of its LastError with that
  // code (and beginning with `prefix`, which is cut off), or the last word of a controller
  // that closed the link; "" when it gave none.
  std::string reason(std::uint32_t code, const std::string& prefix = {}) const;
  // Writes a failure as check() would report it, without ending the command.
  void report(std::uint32_t code, std::string_view detail, const std::string& reasonText) const;

 private:
  const Command& command_;
  Arguments arguments_;
  Output& output_;
  Session& session_;
};

// The families; main.cpp joins them into one table in this order.
std::vector<Command> SettingsCommands();
std::vector<Command> ProgramCommands();
std::vector<Command> DebugCommands();
std::vector<Command> DataCommands();
std::vector<Command> LockCommands();
std::vector<Command> FileCommands();
std::vector<Command> ProjectCommands();
std::vector<Command> PrgCommands();
std::vector<Command> EncryptCommands();
std::vector<Command> WatchCommands();

// Stops long-running commands (watch, run --follow, pull) at their next look; set by SIGINT
// and SIGTERM. They end with an Interruption (exit status 130).
bool Interrupted();
void InstallInterruptHandler();

// Sleeps up to `milliseconds`, waking early when interrupted.
void SleepUnlessInterrupted(int milliseconds);

}  // namespace kro::cli
