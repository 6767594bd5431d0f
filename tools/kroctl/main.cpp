// kroctl: drives a controller from a terminal through the library's public interface, over a
// link handle of its own. Each run connects, does one command and disconnects; given several
// controllers it does the command on all of them at once, one handle and thread for each; see
// 'kroctl --help'.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "events.h"
#include "hosts.h"
#include "kro.h"

namespace kro::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// An interrupted run exits as a shell reports a process the signal ended: 128 + the signal,
// 130 for Ctrl-C (SIGINT), 143 for SIGTERM.
constexpr int kExitSignalBase = 128;
constexpr const char* kDefaultHost = "127.0.0.1";
// How long a refused command waits for the controller's LastError that explains it (the
// library's failure detail takes it in as it arrives). The simulator sends it ahead of the
// reply, so it is there at once; a controller that sends none costs this much.
constexpr auto kReasonWait = std::chrono::milliseconds(300);
// How recent a LastError must be to be shown as the reason of a link that closed.
constexpr auto kLastWordAge = std::chrono::seconds(2);

std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{SIGINT};

extern "C" void OnInterrupt(int signal) {
  interruptSignal = signal;
  interrupted = true;
}

// Options that every command takes, before or after the command name.
const std::vector<OptionRule>& GlobalOptions() {
  static const std::vector<OptionRule> options = {
      {"host", "HOST[:PORT]", "controller host, or host and port; repeatable (default $KROCTL_HOST, 127.0.0.1)",
       'H'},
      {"hosts-file", "FILE", "the controllers FILE lists, one HOST[:PORT] a line ('#' comments)"},
      {"port", "PORT", "command port of a controller named without one (default $KROCTL_PORT)", 'p'},
      {"connect-timeout", "SECONDS", "give up a connect after SECONDS (default 10)"},
      {"json", "", "results as JSON, one object a line; errors as one object on stderr", 'j'},
      {"quiet", "", "no progress bar or file list on standard error", 'q'},
      {"trace", "", "show the library's diagnostic lines on standard error"},
      {"connect-option", "N", "connect option the library writes as setting 12 (0 or 1)"},
      {"help", "", "show help (of a command, after its name)", 'h'},
      {"version", "", "print the versions of kroctl and of the library", 'V'},
  };
  return options;
}

const OptionRule* FindGlobal(std::string_view name) {
  for (const auto& option : GlobalOptions())
    if (option.name == name) return &option;
  return nullptr;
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

// `text` in a column of `width`; a text as wide or wider keeps two spaces before the next column.
std::string Pad(std::string_view text, std::size_t width) {
  std::string padded(text);
  padded.append(padded.size() < width ? width - padded.size() : 2, ' ');
  return padded;
}

std::string OptionLeft(const OptionRule& option) {
  std::string left = option.shortName != '\0' ? std::string("  -") + option.shortName + ", --" : "      --";
  left += option.name;
  if (!option.valueName.empty()) left += " " + std::string(option.valueName);
  return left;
}

void PrintOptions(std::ostream& out, const std::vector<OptionRule>& options) {
  for (const auto& option : options) out << Pad(OptionLeft(option), 28) << option.help << "\n";
}

// Every option some command takes, once, with the commands that take it.
void PrintCommandOptions(std::ostream& out) {
  std::vector<std::pair<const OptionRule*, std::vector<std::string_view>>> seen;
  for (const auto& command : Commands()) {
    for (const auto& option : command.options) {
      auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) {
        return s.first->name == option.name && s.first->valueName == option.valueName;
      });
      if (it == seen.end()) it = seen.insert(seen.end(), {&option, {}});
      if (std::find(it->second.begin(), it->second.end(), command.name) == it->second.end())
        it->second.push_back(command.name);
    }
  }
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first->name < b.first->name; });
  for (const auto& [option, users] : seen) {
    std::string names;
    for (const auto name : users) names += (names.empty() ? "" : ", ") + std::string(name);
    out << Pad(OptionLeft(*option), 28) << option->help << " (" << names << ")\n";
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
  out << "usage: kroctl [-H HOST] [-p PORT] [-j] [-q] COMMAND [ARGS...]\n"
         "       kroctl -H HOST:PORT -H HOST:PORT... | --hosts-file FILE  COMMAND [ARGS...]\n"
         "\n"
         "Drives a motion controller over TCP: each run connects, does one command and\n"
         "disconnects ('watch' stays connected until interrupted; 'project new' and the 'prg'\n"
         "commands without a port work on this PC only, the 'encrypt' commands always).\n"
         "Given several controllers, it does the command on all of them at once.\n"
         "\n"
         "Commands:\n";
  PrintCommandList(out, {});
  out << "\nOptions (before or after the command):\n";
  PrintOptions(out, GlobalOptions());
  out << "\nOptions of single commands (after the command):\n";
  PrintCommandOptions(out);
  out << "\n"
         "Results go to standard output, one value a line (or one JSON object a line with\n"
         "--json); errors go to standard error as one line with the result code's text and\n"
         "value, and the controller's reason when it gives one (with --json, one object with\n"
         "\"code\", \"name\" and \"text\").\n"
         "Exit status: 0 success, 1 failure, 2 wrong usage, 130 interrupted (143 on SIGTERM).\n"
         "\n"
         "Several controllers (-H repeated, --hosts-file): each has a link and a thread of its\n"
         "own; its lines come together once its command is over, each beginning with its\n"
         "HOST:PORT (with --json, each object with its \"host\"), \"ok\" for a command that\n"
         "prints nothing. The exit status is the highest of theirs. 'watch', 'run --follow',\n"
         "'pull', 'file upload', 'project new', 'project upload' and the 'prg' commands take\n"
         "one controller.\n"
         "\n"
         "Examples:\n"
         "  kroctl -p 8001 info\n"
         "  export KROCTL_PORT=8001; kroctl compile demo && kroctl run demo --follow\n"
         "  kroctl --hosts-file cell.hosts -q project download ./projects demo\n"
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

// The letters of a one-dash word that are flags, up to the first that takes a value (which
// takes the rest of the word, or the next word when it is the word's last letter).
std::string ShortFlags(const std::string& word) {
  std::string flags;
  for (std::size_t at = 1; at < word.size(); ++at) {
    const char letter = word[at];
    const auto known = std::find_if(GlobalOptions().begin(), GlobalOptions().end(),
                                   [&](const OptionRule& o) { return o.shortName == letter; });
    if (known != GlobalOptions().end() && !known->valueName.empty()) return flags;
    flags.push_back(letter);
  }
  flags.push_back('\0');  // no letter takes a value: no word follows
  return flags;
}

// The index of the first word that is not a global option or its value.
std::size_t FirstWord(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (IsShortOption(word)) {
      // "-p 8001" and "-jp 8001" take the next word; "-p8001" and flags ("-jq") do not.
      if (ShortFlags(word).size() + 2 == word.size()) ++i;
      continue;
    }
    if (word == "--" || word.compare(0, 2, "--") != 0) return i;
    const OptionRule* known = FindGlobal(word.substr(2));
    if (known != nullptr && !known->valueName.empty()) ++i;
  }
  return words.size();
}

// Where the library's diagnostic lines go: nowhere, or standard error with --trace. kroctl's
// own standard output carries its results only.
extern "C" void KRO_CALL DropLine(void*, const char*, std::uint32_t) {}
// `user`, when not null, is the "HOST:PORT" of the controller whose link wrote the line, on a
// run on several.
extern "C" void KRO_CALL LineToStderr(void* user, const char* line, std::uint32_t length) {
  std::string whole = user != nullptr ? *static_cast<const std::string*>(user) + " " : std::string();
  whole.append(line, length);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

std::string LibraryVersion() {
  std::uint32_t major = 0, minor = 0, patch = 0;
  KRO_GetVersion(&major, &minor, &patch);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void PrintVersion() { std::cout << "kroctl " << KRO_VERSION_STRING << " (libkro " << LibraryVersion() << ")\n"; }

// --json asked for anywhere before "--": errors are written as JSON even when the command
// line is too wrong to be parsed.
bool AsksForJson(const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (word == "--") return false;
    if (word == "--json") return true;
    if (IsShortOption(word) && ShortFlags(word).find('j') != std::string::npos) return true;
  }
  return false;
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

std::string ReadHostsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) throw UsageError("--hosts-file: cannot read '" + path + "'");
  return content.str();
}

// The controllers the command goes to, in the order given: every -H, then every line of the
// hosts file, or else $KROCTL_HOST or 127.0.0.1. One named without a port takes --port, else
// $KROCTL_PORT; a port that cannot be one is wrong usage, found before any connect is tried.
std::vector<Endpoint> Controllers(const Arguments& arguments, const Command& command) {
  std::vector<HostPort> named;
  for (const std::string& word : arguments.options("host")) named.push_back(ParseHostPort(word, "--host"));
  if (const auto file = arguments.option("hosts-file")) {
    const std::vector<HostsFileEntry> entries = HostsFileEntries(ReadHostsFile(*file));
    if (entries.empty()) throw UsageError("--hosts-file: '" + *file + "' names no controller");
    for (const HostsFileEntry& entry : entries)
      named.push_back(ParseHostPort(entry.text, *file + " line " + std::to_string(entry.line)));
  }
  if (named.empty()) named.push_back(ParseHostPort(Getenv("KROCTL_HOST", kDefaultHost), "KROCTL_HOST"));
  // Controllers differ in their command port, so kroctl guesses none.
  std::string port;
  if (const auto option = arguments.option("port"))
    port = ParsePort(*option, "--port");
  else if (const std::string fromEnvironment = Getenv("KROCTL_PORT", ""); !fromEnvironment.empty())
    port = ParsePort(fromEnvironment, "KROCTL_PORT");
  std::int32_t option = 0;
  if (const auto value = arguments.option("connect-option"))
    option = static_cast<std::int32_t>(ParseInteger(*value, "--connect-option", 0, 1));

  std::vector<Endpoint> controllers;
  std::set<std::string> seen;
  for (HostPort& host : named) {
    Endpoint endpoint{std::move(host.host), host.port.empty() ? port : host.port, option};
    if (endpoint.port.empty() && !(command.portOptional && (named.size() == 1 || command.isOffline()))) {
      if (named.size() == 1) throw UsageError("no controller port: give --port P or set KROCTL_PORT");
      throw UsageError("no port for controller " + endpoint.host + ": give " + endpoint.host +
                       ":PORT, --port P or set KROCTL_PORT");
    }
    if (!seen.insert(endpoint.label()).second)
      throw UsageError("controller " + endpoint.label() + " is named twice");
    controllers.push_back(std::move(endpoint));
  }
  return controllers;
}

// Runs the command on one controller and reports its failure through `out`: the exit status
// of the run (usage errors are left to the caller, which reports them once).
int RunOn(const Command& command, const Arguments& arguments, const Endpoint& endpoint, const LinkSetup& setup,
          Output& out, Shared& shared) {
  const std::string commandName(command.name);
  try {
    Session session(endpoint, setup);
    Context context(command, arguments, out, session, shared);
    command.handler(context);
    return 0;
  } catch (const UsageError&) {
    throw;
  } catch (const Failure& failure) {
    ReportError(out,
                std::string(failure.what()) + ": " + DescribeCode(failure.code()) +
                    (failure.reason().empty() ? "" : ": " + failure.reason()),
                failure.code(), "failure");
  } catch (const ToolError& error) {
    ReportError(out, error.what(), std::nullopt, "failure");
  } catch (const Interruption& interruption) {
    if (*interruption.what() != '\0') ReportError(out, interruption.what(), std::nullopt, "interrupted");
    return kExitSignalBase + interruptSignal;
  } catch (const AlreadyReported&) {
  } catch (const std::exception& error) {
    ReportError(out, commandName + ": " + error.what(), std::nullopt, "failure");
  }
  return kExitFailure;
}

// The command on every controller at once, each on a link and a thread of its own. Each
// controller's lines appear together once its command is over, every one naming it; one that
// printed nothing on success says "ok", so that every controller is accounted for. The exit
// status is the highest of the controllers' (0 when every one succeeded).
int RunOnEach(const Command& command, const Arguments& arguments, const std::vector<Endpoint>& controllers,
              const LinkSetup& setup, bool json) {
  std::mutex streams;
  Shared shared;
  std::vector<int> statuses(controllers.size(), 0);
  std::vector<std::string> labels;
  for (const Endpoint& endpoint : controllers) labels.push_back(endpoint.label());
  std::optional<std::string> usage;  // the first usage error: the same on every controller
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    threads.emplace_back([&, i] {
      LinkSetup own = setup;
      if (own.diagnostics == &LineToStderr) own.diagnosticsUser = &labels[i];
      Output out(stdout, json, labels[i], streams);
      try {
        statuses[i] = RunOn(command, arguments, controllers[i], own, out, shared);
        if (statuses[i] == 0 && !out.wroteResult()) {
          if (json)
            out.object(Json::Object({{"ok", true}}));
          else
            out.line("ok");
        }
      } catch (const UsageError& error) {
        std::lock_guard<std::mutex> hold(streams);
        if (!usage) usage = error.what();
        statuses[i] = kExitUsage;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (usage) {
    Output out(stdout, json);
    ReportError(out, std::string(command.name) + ": " + *usage, std::nullopt, "usage");
    return kExitUsage;
  }
  return *std::max_element(statuses.begin(), statuses.end());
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
  const bool json = AsksForJson(words);
  Output out(stdout, json);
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
      const bool version = Arguments::Parse(invocation.words, GlobalOptions()).flag("version");
      if (version) {
        PrintVersion();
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
      PrintVersion();
      return 0;
    }
    std::string usage = "kroctl " + commandName;
    if (!command.synopsis.empty()) usage += " " + std::string(command.synopsis);
    CheckArgumentCount(arguments, command.minArgs, command.maxArgs, usage);
    // Arguments travel as "|"-separated fields, which have no escape: a "|" in one would
    // split it and hand the controller other fields than the ones given. Only a local path
    // (pull's directory, a project's DIR, the encrypt commands' files) never reaches the
    // controller.
    for (std::size_t i = 0; i < arguments.count(); ++i) {
      const std::string& word = arguments.at(i);
      if (!command.isLocal(i) && word.find('|') != std::string::npos)
        throw UsageError("arguments must not contain '|': '" + word + "'");
    }

    const std::vector<Endpoint> controllers = Controllers(arguments, command);
    LinkSetup setup;
    if (const auto seconds = arguments.option("connect-timeout"))
      setup.connectTimeoutMs = DeadlineMilliseconds(ParseSeconds(*seconds, "--connect-timeout"));
    const bool trace = arguments.flag("trace");
    if (trace) setup.diagnostics = &LineToStderr;
    // The functions that work on no link (the encrypt commands) write theirs through the
    // process's handler.
    KRO_SetDiagnosticHandler(trace ? &LineToStderr : &DropLine, nullptr);
    Shared shared;
    // A command that never talks to a controller runs once, whatever controllers are named.
    if (controllers.size() == 1 || command.isOffline())
      return RunOn(command, arguments, controllers.front(), setup, out, shared);
    if (!command.oneControllerWhy.empty() &&
        (command.oneControllerOption.empty() || arguments.flag(command.oneControllerOption))) {
      const std::string which =
          command.oneControllerOption.empty() ? std::string() : "--" + std::string(command.oneControllerOption) + " ";
      throw UsageError(which + std::string(command.oneControllerWhy) + ", so it takes one controller, not " +
                       std::to_string(controllers.size()));
    }
    return RunOnEach(command, arguments, controllers, setup, json);
  } catch (const UsageError& error) {
    ReportError(out, (commandName == "kroctl" ? "" : commandName + ": ") + error.what(), std::nullopt, "usage");
    return kExitUsage;
  } catch (const std::exception& error) {
    ReportError(out, commandName + ": " + error.what(), std::nullopt, "failure");
    return kExitFailure;
  }
}

// The error stays one line whatever the controller's text holds.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

std::string Context::reason(std::uint32_t code) {
  if (!session_.connected()) return {};
  std::string text;
  if (!IsLibraryCode(code)) {
    // A controller that refuses a command says why in a LastError on its data channel (a
    // compile error names the line). It travels beside the reply, and the library's detail of
    // the failed call takes it in: waited for, but only until it is there.
    text = session_.detail(code, kReasonWait);
  } else if (code == KRO_E_NOT_CONNECTED || code == KRO_E_COMMUNICATION || code == KRO_E_LINK_DOWN) {
    // A controller that closes the link may have said why just before; else the library's
    // account of the link's end.
    text = lastWord();
    if (text.empty()) text = session_.detail(code, std::chrono::milliseconds(0));
  }
  return OneLine(text);
}

std::string Context::partReason(std::uint32_t code, const std::string& prefix) {
  if (!session_.connected()) return {};
  std::optional<std::string> text =
      session_.events().claimError(code, prefix, std::chrono::steady_clock::now() + kReasonWait);
  if (!text) return {};
  return OneLine(text->substr(std::min(prefix.size(), text->size())));
}

std::string Context::lastWord() {
  // An error it reported long before is no account of this.
  const std::optional<std::string> text = session_.events().lastUnclaimedError(kLastWordAge);
  return text ? OneLine(*text) : std::string();
}

void Context::check(std::uint32_t code, std::string_view detail) {
  if (code == KRO_OK) return;
  std::string what(command_.name);
  if (!detail.empty()) what.append(" ").append(detail);
  throw Failure(what, code, reason(code));
}

void Context::report(std::uint32_t code, std::string_view detail, const std::string& reasonText) {
  std::string what(command_.name);
  if (!detail.empty()) what.append(" ").append(detail);
  ReportError(output_, what + ": " + DescribeCode(code) + (reasonText.empty() ? "" : ": " + reasonText), code,
              "failure");
}

Command OneController(Command command, std::string_view why, std::string_view option) {
  command.oneControllerWhy = why;
  command.oneControllerOption = option;
  return command;
}

std::string Shared::value(const std::string& key, const std::function<std::string()>& make) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [name, made] : made_) {
    if (name != key) continue;
    if (made.failure) std::rethrow_exception(made.failure);
    return made.value;
  }
  Made made;
  try {
    made.value = make();
  } catch (...) {
    made.failure = std::current_exception();
  }
  made_.emplace_back(key, made);
  if (made.failure) std::rethrow_exception(made.failure);
  return made.value;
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
