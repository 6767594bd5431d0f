#include "commands/simple_commands.h"

#include <iterator>
#include <string_view>

#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "wire/command_text.h"

namespace kro {

namespace {

enum class Arguments : std::uint8_t { kNone, kName, kNameAndPoint };

struct SimpleCommandRow {
  SimpleCommand command;
  std::string_view word;  // the command word, which is also the name of its reply
  Arguments arguments;
  StateRule state;
  bool refusedWhileLocked;
  bool awaitsReply;
};

constexpr StateRule kConnected = StateRule::kConnected;
constexpr StateRule kNotZero = StateRule::kNotZero;
constexpr bool kLocked = true;     // refused while the controller is locked
constexpr bool kUnlocked = false;  // allowed either way
constexpr bool kReply = true;
constexpr bool kNoReply = false;

// Run, Stop, the reset and the deletion of a decrypted source also work in state 2; only the
// three breakpoint commands are refused while the controller is locked.
constexpr SimpleCommandRow kSimpleCommands[] = {
    // command                         word                arguments                 state       lock       reply
    {SimpleCommand::kCompile,          "Compile",          Arguments::kName,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kRlsCompile,       "RlsCompile",       Arguments::kName,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kDbCompile,        "DbCompile",        Arguments::kName,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kRun,              "Run",              Arguments::kName,         kNotZero,   kUnlocked, kReply},
    {SimpleCommand::kStop,             "Stop",             Arguments::kName,         kNotZero,   kUnlocked, kReply},
    {SimpleCommand::kDbInit,           "DbInit",           Arguments::kName,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kDbQuit,           "DbQuit",           Arguments::kName,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kDbBreakpoint,     "DbBreakpoint",     Arguments::kNameAndPoint, kConnected, kLocked,   kReply},
    {SimpleCommand::kDbClearpoint,     "DbClearpoint",     Arguments::kNameAndPoint, kConnected, kLocked,   kReply},
    {SimpleCommand::kDbDeletepoints,   "DbDeletepoints",   Arguments::kName,         kConnected, kLocked,   kReply},
    {SimpleCommand::kResetCtrl,        "ResetCtrl",        Arguments::kNone,         kNotZero,   kUnlocked, kNoReply},
    {SimpleCommand::kWriteInitial,     "WriteInitial",     Arguments::kNone,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kResetMotion,      "ResetMotion",      Arguments::kNone,         kConnected, kUnlocked, kReply},
    {SimpleCommand::kDeleteDcypSource, "DeleteDcypSource", Arguments::kName,         kNotZero,   kUnlocked, kReply},
};

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kSimpleCommands); ++i) {
    if (static_cast<std::size_t>(kSimpleCommands[i].command) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder(), "the table is indexed by SimpleCommand");

// The reset has no reply: once it is out the exchange is over.
Result SendWithoutReply(LinkState& link, std::string_view text) {
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  return exchange.send(text);
}

}  // namespace

Result RunSimpleCommand(LinkState& link, SimpleCommand command, const char* name, std::int32_t point) {
  const SimpleCommandRow& row = kSimpleCommands[static_cast<std::size_t>(command)];
  if (const Result r = CheckPreconditions(link, row.state, row.refusedWhileLocked); r != KRO_OK) return r;
  if (row.arguments != Arguments::kNone && (AnyNull(name) || !IsFieldName(name))) return KRO_E_INVALID_ARGUMENT;

  // No length limit: a long name goes out whole, never cut and never refused.
  CommandText text(row.word);
  if (row.arguments != Arguments::kNone) text.name(name);
  if (row.arguments == Arguments::kNameAndPoint) text.field(point);

  if (!row.awaitsReply) return SendWithoutReply(link, text);
  return ExchangeForCode(link, text, row.word);
}

}  // namespace kro
