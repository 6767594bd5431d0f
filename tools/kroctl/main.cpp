// kroctl: drives a controller from a terminal through the library's public interface.
// Each run connects, does one command and disconnects; see 'kroctl --help'.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "buffers.h"
#include "command.h"
#include "kro.h"
#include "wire/setting_items.h"

#ifndef KROCTL_VERSION
#define KROCTL_VERSION "unknown"
#endif

namespace kro::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultHost = "127.0.0.1";

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted = true; }

// Options that every command takes, before or after the command name.
const std::vector<OptionRule>& GlobalOptions() {
  static const std::vector<OptionRule> options = {
      {"host", "H", "controller host name or address (default $KROCTL_HOST or 127.0.0.1)"},
      {"port", "P", "controller command port (default $KROCTL_PORT)"},
      {"json", "", "print results as JSON, one object a line"},
      {"trace", "", "show the library's diagnostic lines on standard error"},
      {"connect-option", "N", "connect option the library writes as setting 12 (0 or 1)"},
      {"help", "", "show help"},
      {"version", "", "print the version"},
  };
  return options;
}

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (auto family : {SettingsCommands, ProgramCommands, DebugCommands, DataCommands, LockCommands,
                        FileCommands, ProjectCommands, PrgCommands, EncryptCommands, WatchCommands}) {
      for (auto& command : family()) all.push_back(std::move(command));
    }
    return all;
  }();
  return table;
}

const Command* FindCommand(std::string_view name) {
  for (const auto& command : Commands())
    if (command.name == name) return &command;
  return nullptr;
}

bool IsGroup(std::string_view word) {
  return std::any_of(Commands().begin(), Commands().end(), [&](const Command& c) {
    return c.name.size() > word.size() && c.name.compare(0, word.size(), word) == 0 && c.name[word.size()] == ' ';
  });
}

std::string Pad(std::string_view text, std::size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

void PrintOptions(std::ostream& out, const std::vector<OptionRule>& options) {
  for (const auto& option : options) {
    std::string left = "  --" + std::string(option.name);
    if (!option.valueName.empty()) left += " " + std::string(option.valueName);
    out << Pad(left, 24) << option.help << "\n";
  }
}

void PrintCommandList(std::ostream& out, std::string_view group) {
  for (const auto& command : Commands()) {
    if (!group.empty() && command.name.compare(0, group.size() + 1, std::string(group) + " ") != 0) continue;
    out << "  " << Pad(std::string(command.name) + " " + std::string(command.synopsis), 36) << command.summary
        << "\n";
  }
}

void PrintToolHelp(std::ostream& out) {
  out << "usage: kroctl [--host H] [--port P] [--json] COMMAND [ARGS...]\n"
         "\n"
         "Drives a motion controller over TCP: each run connects, does one command and\n"
         "disconnects ('watch' stays connected until interrupted; 'project new' and the 'prg'\n"
         "commands without a port work on this PC only, the 'encrypt' commands always).\n"
         "\n"
         "Commands:\n";
  PrintCommandList(out, {});
  out << "\nOptions (before or after the command):\n";
  PrintOptions(out, GlobalOptions());
  out << "\n"
         "Results go to standard output, one value a line (or one JSON object with --json);\n"
         "errors go to standard error as one line with the result code's text and value.\n"
         "Exit status: 0 success, 1 failure, 2 wrong usage.\n"
         "\n"
         "Examples:\n"
         "  kroctl --port 8001 info\n"
         "  export KROCTL_PORT=8001; kroctl compile demo && kroctl run demo --follow\n"
         "\n"
         "Run 'kroctl COMMAND --help' (or 'kroctl help COMMAND') for a command's arguments\n"
         "and an example.\n";
}

void PrintGroupHelp(std::ostream& out, std::string_view group) {
  out << "usage: kroctl " << group << " SUBCOMMAND [ARGS...]\n\nSubcommands:\n";
  PrintCommandList(out, group);
  out << "\nRun 'kroctl " << group << " SUBCOMMAND --help' for details.\n";
}

void PrintCommandHelp(std::ostream& out, const Command& command) {
  out << "usage: kroctl " << command.name;
  if (!command.options.empty()) out << " [OPTIONS]";
  if (!command.synopsis.empty()) out << " " << command.synopsis;
  out << "\n\n" << command.details << "\n";
  if (!command.options.empty()) {
    out << "\nOptions:\n";
    PrintOptions(out, command.options);
  }
  out << "\nExample" << (command.examples.size() > 1 ? "s" : "") << ":\n";
  for (const auto example : command.examples) out << "  " << example << "\n";
}

std::string Getenv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

struct Invocation {
  const Command* command = nullptr;
  std::string group;  // set when only a group was named
  std::vector<std::string> words;  // everything but the command name
};

// The index of the first word that is not a global option or its value.
std::size_t FirstWord(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].compare(0, 2, "--") != 0) return i;
    const auto known = std::find_if(GlobalOptions().begin(), GlobalOptions().end(),
                                   [&](const OptionRule& o) { return words[i].substr(2) == o.name; });
    if (known != GlobalOptions().end() && !known->valueName.empty()) ++i;
  }
  return words.size();
}

// Finds the command: its name is the first word that is not a global option, and for a
// group ("debug", "file", ...) the word right after it too.
Invocation Resolve(std::vector<std::string> words) {
  Invocation found;
  const std::size_t at = FirstWord(words);
  if (at == words.size()) {
    found.words = std::move(words);
    return found;
  }
  std::string name = words[at];
  std::size_t used = 1;
  if (IsGroup(name)) {
    found.group = name;
    if (at + 1 == words.size() || words[at + 1].compare(0, 1, "-") == 0) {
      // The group alone: its help, or a usage error that shows it.
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
      found.words = std::move(words);
      return found;
    }
    name += " " + words[at + 1];
    used = 2;
  }
  found.command = FindCommand(name);
  if (found.command == nullptr) {
    const std::string help = found.group.empty() ? "kroctl --help" : "kroctl " + found.group + " --help";
    throw UsageError("unknown command '" + name + "' (see '" + help + "')");
  }
  const auto first = words.begin() + static_cast<std::ptrdiff_t>(at);
  words.erase(first, first + static_cast<std::ptrdiff_t>(used));
  found.words = std::move(words);
  return found;
}

int Main(std::vector<std::string> words) {
  // Help and version first: they need neither a valid command line nor a controller.
  // "kroctl help COMMAND" is "kroctl COMMAND --help".
  bool wantsHelp = std::any_of(words.begin(), std::find(words.begin(), words.end(), "--"),
                               [](const std::string& w) { return w == "--help" || w == "-h"; });
  if (const std::size_t first = FirstWord(words); first < words.size() && words[first] == "help") {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(first));
    wantsHelp = true;
  }
  std::string commandName = "kroctl";
  try {
    const Invocation invocation = Resolve(words);
    if (invocation.command != nullptr) commandName = std::string(invocation.command->name);
    if (wantsHelp) {
      if (invocation.command != nullptr)
        PrintCommandHelp(std::cout, *invocation.command);
      else if (!invocation.group.empty())
        PrintGroupHelp(std::cout, invocation.group);
      else
        PrintToolHelp(std::cout);
      return 0;
    }
    if (invocation.command == nullptr) {
      const bool version = std::find(words.begin(), words.end(), "--version") != words.end();
      if (version) {
        std::cout << "kroctl " << KROCTL_VERSION << "\n";
        return 0;
      }
      if (!invocation.group.empty()) {
        PrintGroupHelp(std::cerr, invocation.group);
        return kExitUsage;
      }
      PrintToolHelp(std::cerr);
      return kExitUsage;
    }
    const Command& command = *invocation.command;
    std::vector<OptionRule> accepted = command.options;
    accepted.insert(accepted.end(), GlobalOptions().begin(), GlobalOptions().end());
    Arguments arguments = Arguments::Parse(invocation.words, accepted);
    if (arguments.flag("version")) {
      std::cout << "kroctl " << KROCTL_VERSION << "\n";
      return 0;
    }
    CheckArgumentCount(arguments, command.minArgs, command.maxArgs,
                       "kroctl " + commandName + " " + std::string(command.synopsis));
    // Arguments travel as "|"-separated fields, which have no escape: a "|" in one would
    // split it and hand the controller other fields than the ones given. Only a local path
    // (pull's directory, a project's DIR, the encrypt commands' files) never reaches the
    // controller.
    for (std::size_t i = 0; i < arguments.count(); ++i) {
      const std::string& word = arguments.at(i);
      if (!command.isLocal(i) && word.find('|') != std::string::npos)
        throw UsageError("arguments must not contain '|': '" + word + "'");
    }

    Endpoint endpoint;
    endpoint.host = arguments.option("host").value_or(Getenv("KROCTL_HOST", kDefaultHost));
    endpoint.port = arguments.option("port").value_or(Getenv("KROCTL_PORT", ""));
    // Controllers differ in their command port, so kroctl guesses none.
    if (endpoint.port.empty() && !command.portOptional)
      throw UsageError("no controller port: give --port P or set KROCTL_PORT");
    if (const auto option = arguments.option("connect-option"))
      endpoint.option = static_cast<std::int32_t>(ParseInteger(*option, "--connect-option", 0, 1));
    Output output(TakeStandardOutput(arguments.flag("trace")), arguments.flag("json"));
    Session session(endpoint);
    Context context(command, std::move(arguments), output, session);
    command.handler(context);
    return 0;
  } catch (const UsageError& error) {
    std::cerr << "kroctl: " << (commandName == "kroctl" ? "" : commandName + ": ") << error.what() << "\n";
    return kExitUsage;
  } catch (const Failure& failure) {
    std::cerr << "kroctl: " << failure.what() << ": " << DescribeCode(failure.code())
              << (failure.reason().empty() ? "" : ": " + failure.reason()) << "\n";
    return kExitFailure;
  } catch (const ToolError& error) {
    std::cerr << "kroctl: " << error.what() << "\n";
    return kExitFailure;
  } catch (const std::exception& error) {
    std::cerr << "kroctl: " << commandName << ": " << error.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace

void Context::check(std::uint32_t code, std::string_view detail) const {
  if (code == KRO_OK) return;
  std::string what(command_.name);
  if (!detail.empty()) what.append(" ").append(detail);
  // A controller that refuses a command may say why in a LastError message on its data
  // channel (a compile error names the line). That message travels beside the reply, so it
  // is given up to half a second to arrive.
  std::string reason;
  if (session_.connected() && !IsLibraryCode(code)) {
    char* text = TextBuffer();
    for (int wait = 0; wait < 25 && reason.empty(); ++wait) {
      std::uint32_t length = 0;
      if (KRO_GetCtrInfo(kro::setting::kLastErrorText, 0, text, &length) != KRO_OK) break;
      reason = TextOf(length);
      if (reason.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The error stays one line whatever the controller's text holds.
  std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  throw Failure(what, code, reason);
}

bool Interrupted() { return interrupted; }

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

void SleepUnlessInterrupted(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 20)));
}

}  // namespace kro::cli

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  return kro::cli::Main(words);
}
