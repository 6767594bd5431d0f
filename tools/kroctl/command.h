// The command table: every kroctl command is one entry with its usage, its help text with an
// example, its options and its handler. Families of commands live in commands_*.cpp, each
// contributing its entries; main.cpp only parses the global options and dispatches.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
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

  // Why the command runs on one controller at a time ("" when it runs on several at once),
  // and the option that makes it so ("" when it always does): it streams what the
  // controller reports, or writes into one directory on this PC.
  std::string_view oneControllerWhy;
  std::string_view oneControllerOption;

  // True when positional argument `index` stays on this PC.
  bool isLocal(std::size_t index) const {
    return localArgument && (*localArgument == index || *localArgument == kEveryArgument);
  }
  // True when the command never talks to a controller.
  bool isOffline() const { return localArgument == kEveryArgument; }
};

// `command`, refused on several controllers for reason `why` (with `option` only, if given).
Command OneController(Command command, std::string_view why, std::string_view option = {});

// What the controllers of one run share: a value that the first to need it makes and the
// others take (a password typed once for all of them). When making it fails, it is not tried
// again: each of them fails with the same error.
class Shared {
 public:
  std::string value(const std::string& key, const std::function<std::string()>& make);

 private:
  struct Made {
    std::string value;
    std::exception_ptr failure;
  };
  std::mutex mutex_;
  std::vector<std::pair<std::string, Made>> made_;
};

class Context {
 public:
  Context(const Command& command, Arguments arguments, Output& output, Session& session, Shared& shared)
      : command_(command), arguments_(std::move(arguments)), output_(output), session_(session), shared_(shared) {}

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
  // The controller's link handle, open or not, for the library's calls.
  KRO_Link* link() { return session_.link(); }
  // What the controller reports of its own accord.
  Events& events() { return session_.events(); }
  // A value that the controllers of the run share (see Shared).
  std::string shared(const std::string& key, const std::function<std::string()>& make) {
    return shared_.value(key, make);
  }
  // True when a port was given to connect to (always, unless the command is portOptional).
  bool hasPort() const { return !session_.endpoint().port.empty(); }

  // Throws Failure for a non-zero code of the call just made on the link, naming the command
  // and `detail`, with the reason the library or the controller gave.
  void check(std::uint32_t code, std::string_view detail = {});
  // Why the call just made on the link failed with `code`, beyond the code's text: the
  // controller's own text of a refusal (from the library's failure detail, waited for briefly
  // since it travels beside the reply), or the last word of a controller that closed the
  // link; "" when none was given.
  std::string reason(std::uint32_t code);
  // The text of the controller's LastError with `code` that begins with `prefix` (cut off):
  // its reason for a part of an answer that the call itself did not fail for (a reference that
  // vars could not read); "" when it gave none.
  std::string partReason(std::uint32_t code, const std::string& prefix);
  // The controller's last word, when it said something just before the link closed.
  std::string lastWord();
  // Writes a failure as check() would report it, without ending the command.
  void report(std::uint32_t code, std::string_view detail, const std::string& reasonText);

 private:
  const Command& command_;
  Arguments arguments_;
  Output& output_;
  Session& session_;
  Shared& shared_;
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
