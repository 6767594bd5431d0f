#include "commands/debugger.h"

#include <iterator>
#include <string_view>

#include "protocol/field_query.h"
#include "wire/command_text.h"
#include "protocol/exchange.h"

namespace kro {

namespace {

struct DebugStepRow {
  DebugStep step;
  std::string_view word;  // also the reply's name
  bool refusedWhileLocked;
};

// DbRun stays allowed on a locked controller; every other step is refused.
constexpr DebugStepRow kDebugSteps[] = {
    {DebugStep::kRun, "DbRun", false},
    {DebugStep::kContinue, "DbContinue", true},
    {DebugStep::kStep, "DbStep", true},
    {DebugStep::kNext, "DbNext", true},
    {DebugStep::kPause, "DbPause", true},
};

constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < std::size(kDebugSteps); ++i) {
    if (static_cast<std::size_t>(kDebugSteps[i].step) != i) return false;
  }
  return true;
}
static_assert(RowsInEnumOrder(), "the table is indexed by DebugStep");

// Both kinds of debugger reply: the code, then the data in the second field. On 0 the data
// is reply[1]; a reply with a single field is a communication failure.
Result DebugExchange(LinkState& link, const CommandText& text, std::string_view word, FieldReply& reply) {
  if (const Result r = ExchangeForFields(link, text, word, 2, reply); r != KRO_OK) return r;
  return reply.code();
}

}  // namespace

Result RunDebugStep(LinkState& link, DebugStep step, const char* name, std::uint32_t* debugValue) {
  const DebugStepRow& row = kDebugSteps[static_cast<std::size_t>(step)];
  if (const Result r = CheckPreconditions(link, StateRule::kConnected, row.refusedWhileLocked); r != KRO_OK) return r;
  if (AnyNull(name, debugValue) || !IsFieldName(name)) return KRO_E_INVALID_ARGUMENT;

  FieldReply reply;
  if (const Result r = DebugExchange(link, CommandText(row.word).name(name), row.word, reply); r != KRO_OK) return r;
  if (!reply[1].empty()) *debugValue = ParseHex(reply[1]);
  return KRO_OK;
}

Result GetDebugLocalVars(LinkState& link, const char* name, const char* scope, const CallerBuffer& vars) {
  if (const Result r = CheckPreconditions(link, StateRule::kConnected, true); r != KRO_OK) return r;
  if (AnyNull(name, scope) || !vars.valid() || !AreFieldNames(name, scope)) return KRO_E_INVALID_ARGUMENT;

  CommandText text("DbLocalVars");
  text.name(name).name(scope);
  FieldReply reply;
  if (const Result r = HeldOrFreshFields(link, text, "DbLocalVars", 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  return PutOrHold(link, text, reply.body(), vars, reply[1]);
}

}  // namespace kro
