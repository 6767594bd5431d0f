#include "commands/simple_commands.h"

#include <string_view>

#include "protocol/caller_buffers.h"
#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "link/command_channel.h"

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

using S = SimpleCommand;
using A = Arguments;
constexpr StateRule k1 = StateRule::kConnected;
constexpr StateRule kNot0 = StateRule::kNotZero;

// Run, Stop, the reset and the deletion of a decrypted source also work in state 2; only the
// three breakpoint commands are refused while the controller is locked.
constexpr SimpleCommandRow kSimpleCommands[] = {
    // command              word                arguments        state  locked  reply
    {S::kCompile,          "Compile",          A::kName,         k1,    false,  true},
    {S::kRlsCompile,       "RlsCompile",       A::kName,         k1,    false,  true},
    {S::kDbCompile,        "DbCompile",        A::kName,         k1,    false,  true},
    {S::kRun,              "Run",              A::kName,         kNot0, false,  true},
    {S::kStop,             "Stop",             A::kName,         kNot0, false,  true},
    {S::kDbInit,           "DbInit",           A::kName,         k1,    false,  true},
    {S::kDbQuit,           "DbQuit",           A::kName,         k1,    false,  true},
    {S::kDbBreakpoint,     "DbBreakpoint",     A::kNameAndPoint, k1,    true,   true},
    {S::kDbClearpoint,     "DbClearpoint",     A::kNameAndPoint, k1,    true,   true},
    {S::kDbDeletepoints,   "DbDeletepoints",   A::kName,         k1,    true,   true},
    {S::kResetCtrl,        "ResetCtrl",        A::kNone,         kNot0, false,  false},
    {S::kWriteInitial,     "WriteInitial",     A::kNone,         k1,    false,  true},
    {S::kResetMotion,      "ResetMotion",      A::kNone,         k1,    false,  true},
    {S::kDeleteDcypSource, "DeleteDcypSource", A::kName,         kNot0, false,  true},
};

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kSimpleCommands); ++i) {
    if (static_cast<std::size_t>(kSimpleCommands[i].command) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder(), "the table is indexed by SimpleCommand");

// The reset has no reply: once it is out the exchange is over, so the send lock is released
// here instead of by a reply wait.
Result SendWithoutReply(std::string_view text) {
  const Result sent = SendCommand(text);
  if (sent == KRO_OK) EndExchange();
  return sent;
}

}  // namespace

Result RunSimpleCommand(SimpleCommand command, const char* name, std::int32_t point) {
  const SimpleCommandRow& row = kSimpleCommands[static_cast<std::size_t>(command)];
  if (const Result r = CheckPreconditions(row.state, row.refusedWhileLocked); r != KRO_OK) return r;
  if (row.arguments != A::kNone && AnyNull(name)) return KRO_E_INVALID_ARGUMENT;

  // No length limit: a long name goes out whole, never cut and never refused.
  CommandText text(row.word);
  if (row.arguments != A::kNone) text.field(name);
  if (row.arguments == A::kNameAndPoint) text.field(point);

  if (!row.awaitsReply) return SendWithoutReply(text);
  return ExchangeForCode(text, row.word);
}

}  // namespace kro
