// Exported functions of the controller commands, with their handle twins: each marshals its
// arguments and runs one command operation under the guard.
#include "api/link_call.h"
#include "commands/controller_lock.h"
#include "commands/debugger.h"
#include "commands/global_vars.h"
#include "commands/simple_commands.h"
#include "commands/variables.h"
#include "kro.h"

using namespace kro;

namespace {

// The command is a template argument, so each instantiation is a function taking only the link,
// and the macros below can hand it to OnProcessLink or OnHandle with nothing more to forward.
template <SimpleCommand command>
Result Simple(LinkState& link) {
  return RunSimpleCommand(link, command);
}
template <SimpleCommand command>
Result SimpleNamed(LinkState& link, const char* name) {
  return RunSimpleCommand(link, command, name);
}
// The point goes out in signed decimal: 2^31 and above are sent as negative numbers.
Result Breakpoint(LinkState& link, const char* name, uint32_t point) {
  // The cast happens here because the export's parameter is unsigned: 5 stays 5, while 4294967295
  // becomes -1 and 2147483648 becomes -2147483648.
  return RunSimpleCommand(link, SimpleCommand::kDbBreakpoint, name, static_cast<int32_t>(point));
}
// The point is already signed, so nothing is converted. A breakpoint set at 4294967295 went out as
// -1, and it takes -1 here to name the same point.
Result Clearpoint(LinkState& link, const char* name, int32_t point) {
  return RunSimpleCommand(link, SimpleCommand::kDbClearpoint, name, point);
}
// The step kind is fixed at compile time, which leaves one signature for all five debugger
// exports. debugValue goes down as the caller's own pointer, so a failed step leaves it as
// RunDebugStep left it.
template <DebugStep step>
Result Step(LinkState& link, const char* name, uint32_t* debugValue) {
  return RunDebugStep(link, step, name, debugValue);
}
// Unsized pairs the buffer with its length pointer but carries no capacity, so the caller alone
// answers for the room in vars.
Result LocalVars(LinkState& link, const char* name, const char* scope, char* vars, uint32_t* varsLength) {
  return GetDebugLocalVars(link, name, scope, Unsized(vars, varsLength));
}
// Differs from LocalVars only in the Sized wrapper, so both forms share one implementation and a
// change to GetDebugLocalVars reaches both. name and scope have the same type: swapping them would
// still compile.
Result LocalVarsOfCapacity(LinkState& link, const char* name, const char* scope, char* vars, uint32_t capacity,
                           uint32_t* varsLength) {
  return GetDebugLocalVars(link, name, scope, Sized(vars, capacity, varsLength));
}
// Only the buffer is given; there is no length pointer to fill, since type and count already fix
// the room: 10 values of type 0 take 80 bytes, 10 of type 2 take 10.
Result GlobalsUnsized(LinkState& link, uint32_t varType, int32_t start, uint32_t count, void* values) {
  return GetGlobalVars(link, varType, start, count, GlobalValues{values});
}
// capacity counts bytes, not values: for 10 doubles a capacity of 10 is too small and 80 is
// enough.
Result GlobalsOfCapacity(LinkState& link, uint32_t varType, int32_t start, uint32_t count, void* values,
                         uint32_t capacity, uint32_t* valuesLength) {
  return GetGlobalVars(link, varType, start, count, GlobalValues{values, capacity, valuesLength});
}
// descriptors is not const because it is both input and output: each 156-byte entry receives a
// status at offset 148, so the status of entry 2 lands at byte 2 * 156 + 148 = 460.
Result VariablesUnsized(LinkState& link, void* descriptors, uint32_t count, char* data, uint32_t* dataLength) {
  return GetVariables(link, descriptors, count, Unsized(data, dataLength));
}
// capacity bounds the data block only. The descriptor array has no size of its own here, so count
// must match the entries the caller really holds.
Result VariablesOfCapacity(LinkState& link, void* descriptors, uint32_t count, char* data, uint32_t capacity,
                           uint32_t* dataLength) {
  return GetVariables(link, descriptors, count, Sized(data, capacity, dataLength));
}
// The text goes on unchanged, with no check for "|", because a free command may contain separators
// of its own.
Result CommandUnsized(LinkState& link, const char* commandText, char* reply, uint32_t* replyLength) {
  return SendFreeCommand(link, commandText, Unsized(reply, replyLength));
}
// The capacity matters beyond the overrun: a reply that does not fit is held for this thread, so a
// retry must come through the same export with the same command text, or the command is sent
// again.
Result CommandOfCapacity(LinkState& link, const char* commandText, char* reply, uint32_t capacity,
                         uint32_t* replyLength) {
  return SendFreeCommand(link, commandText, Sized(reply, capacity, replyLength));
}

}  // namespace

// A simple command on a name: the export and its twin.
#define KRO_NAMED_COMMAND(Export, command)                                                       \
  KRO_API(uint32_t) KRO_##Export(const char* name) { return OnProcessLink(SimpleNamed<command>, name); } \
  KRO_API(uint32_t) KRO_Link##Export(KRO_Link* link, const char* name) {                      \
    return OnHandle(link, SimpleNamed<command>, name);                                           \
  }
// A simple command without arguments.
#define KRO_PLAIN_COMMAND(Export, command)                                                           \
  KRO_API(uint32_t) KRO_##Export(void) { return OnProcessLink(Simple<command>); }                   \
  KRO_API(uint32_t) KRO_Link##Export(KRO_Link* link) { return OnHandle(link, Simple<command>); }
// A debugger step.
#define KRO_STEP_COMMAND(Export, step)                                                                \
  KRO_API(uint32_t) KRO_##Export(const char* name, uint32_t* debugValue) {                           \
    return OnProcessLink(Step<step>, name, debugValue);                                               \
  }                                                                                                   \
  KRO_API(uint32_t) KRO_Link##Export(KRO_Link* link, const char* name, uint32_t* debugValue) {      \
    return OnHandle(link, Step<step>, name, debugValue);                                              \
  }

// Each line defines two exports, here KRO_RtCompile and KRO_LinkRtCompile. The definitions carry
// no extern "C" and take it from the declarations in kro.h, so names and parameter types must
// match that header exactly.
KRO_NAMED_COMMAND(RtCompile, SimpleCommand::kCompile)
KRO_NAMED_COMMAND(RtRlsCompile, SimpleCommand::kRlsCompile)
KRO_NAMED_COMMAND(RtDbCompile, SimpleCommand::kDbCompile)
KRO_NAMED_COMMAND(RtRun, SimpleCommand::kRun)
KRO_NAMED_COMMAND(RtStop, SimpleCommand::kStop)
KRO_NAMED_COMMAND(RtDbInit, SimpleCommand::kDbInit)
KRO_NAMED_COMMAND(RtDbQuit, SimpleCommand::kDbQuit)
KRO_NAMED_COMMAND(RtDbDeletepoints, SimpleCommand::kDbDeletepoints)
KRO_NAMED_COMMAND(DelDecryptedSrc, SimpleCommand::kDeleteDcypSource)
KRO_PLAIN_COMMAND(CtrlReset, SimpleCommand::kResetCtrl)
KRO_PLAIN_COMMAND(WriteInitialValue, SimpleCommand::kWriteInitial)
KRO_PLAIN_COMMAND(ResetMotionInfo, SimpleCommand::kResetMotion)
KRO_STEP_COMMAND(RtDbRun, DebugStep::kRun)
KRO_STEP_COMMAND(RtDbContinue, DebugStep::kContinue)
KRO_STEP_COMMAND(RtDbStep, DebugStep::kStep)
KRO_STEP_COMMAND(RtDbNext, DebugStep::kNext)
KRO_STEP_COMMAND(RtDbPause, DebugStep::kPause)

#undef KRO_NAMED_COMMAND
#undef KRO_PLAIN_COMMAND
#undef KRO_STEP_COMMAND

KRO_API(uint32_t) KRO_RtDbBreakpoint(const char* name, uint32_t point) { return OnProcessLink(Breakpoint, name, point); }
// Uses the same Breakpoint function as the process-link export, so the signed conversion of point
// cannot differ between the two.
KRO_API(uint32_t) KRO_LinkRtDbBreakpoint(KRO_Link* link, const char* name, uint32_t point) {
  return OnHandle(link, Breakpoint, name, point);
}
KRO_API(uint32_t) KRO_RtDbClearpoint(const char* name, int32_t point) { return OnProcessLink(Clearpoint, name, point); }
// point stays signed as in the process-link form; making it unsigned to match the breakpoint
// export would no longer match the declaration in kro.h.
KRO_API(uint32_t) KRO_LinkRtDbClearpoint(KRO_Link* link, const char* name, int32_t point) {
  return OnHandle(link, Clearpoint, name, point);
}

KRO_API(uint32_t) KRO_RtGetDbgLocalVars(const char* name, const char* scope, char* vars, uint32_t* varsLength) {
  return OnProcessLink(LocalVars, name, scope, vars, varsLength);
}
// Arguments after link follow the order of the process-link form, because both forward to the same
// LocalVars function.
KRO_API(uint32_t) KRO_LinkRtGetDbgLocalVars(KRO_Link* link, const char* name, const char* scope, char* vars,
                                            uint32_t* varsLength) {
  return OnHandle(link, LocalVars, name, scope, vars, varsLength);
}
// capacity sits right after the buffer it measures, the order every sized export here keeps.
KRO_API(uint32_t) KRO_RtGetDbgLocalVarsSized(const char* name, const char* scope, char* vars, uint32_t capacity,
                                             uint32_t* varsLength) {
  return OnProcessLink(LocalVarsOfCapacity, name, scope, vars, capacity, varsLength);
}
KRO_API(uint32_t) KRO_LinkRtGetDbgLocalVarsSized(KRO_Link* link, const char* name, const char* scope,
                                                 char* vars, uint32_t capacity, uint32_t* varsLength) {
  return OnHandle(link, LocalVarsOfCapacity, name, scope, vars, capacity, varsLength);
}

KRO_API(uint32_t) KRO_CtrlGetGlobalVars(uint32_t varType, int32_t start, uint32_t count, void* values) {
  return OnProcessLink(GlobalsUnsized, varType, start, count, values);
}
// start is signed for reading, unlike the unsigned start of the writing exports below.
KRO_API(uint32_t) KRO_LinkCtrlGetGlobalVars(KRO_Link* link, uint32_t varType, int32_t start, uint32_t count,
                                            void* values) {
  return OnHandle(link, GlobalsUnsized, varType, start, count, values);
}
KRO_API(uint32_t) KRO_CtrlGetGlobalVarsSized(uint32_t varType, int32_t start, uint32_t count, void* values,
                                             uint32_t capacity, uint32_t* valuesLength) {
  return OnProcessLink(GlobalsOfCapacity, varType, start, count, values, capacity, valuesLength);
}
KRO_API(uint32_t) KRO_LinkCtrlGetGlobalVarsSized(KRO_Link* link, uint32_t varType, int32_t start, uint32_t count,
                                                 void* values, uint32_t capacity, uint32_t* valuesLength) {
  return OnHandle(link, GlobalsOfCapacity, varType, start, count, values, capacity, valuesLength);
}
// SetGlobalVars is passed directly, without a local wrapper, because values is only read and there
// is no output buffer to describe as sized or unsized.
KRO_API(uint32_t) KRO_CtrlSetGlobalVars(uint32_t varType, uint32_t start, uint32_t count, const void* values) {
  return OnProcessLink(SetGlobalVars, varType, start, count, values);
}
KRO_API(uint32_t) KRO_LinkCtrlSetGlobalVars(KRO_Link* link, uint32_t varType, uint32_t start, uint32_t count,
                                            const void* values) {
  return OnHandle(link, SetGlobalVars, varType, start, count, values);
}

KRO_API(uint32_t) KRO_GetVariables(void* descriptors, uint32_t count, char* data, uint32_t* dataLength) {
  return OnProcessLink(VariablesUnsized, descriptors, count, data, dataLength);
}
// The link comes first and is not tested here; a null handle is left to OnHandle, as in the other
// handle exports.
KRO_API(uint32_t) KRO_LinkGetVariables(KRO_Link* link, void* descriptors, uint32_t count, char* data,
                                       uint32_t* dataLength) {
  return OnHandle(link, VariablesUnsized, descriptors, count, data, dataLength);
}
KRO_API(uint32_t) KRO_GetVariablesSized(void* descriptors, uint32_t count, char* data, uint32_t capacity,
                                        uint32_t* dataLength) {
  return OnProcessLink(VariablesOfCapacity, descriptors, count, data, capacity, dataLength);
}
KRO_API(uint32_t) KRO_LinkGetVariablesSized(KRO_Link* link, void* descriptors, uint32_t count, char* data,
                                            uint32_t capacity, uint32_t* dataLength) {
  return OnHandle(link, VariablesOfCapacity, descriptors, count, data, capacity, dataLength);
}
// There is no sized twin because count fixes the room: with count 3, axes, firstValues and
// secondValues must each hold 3 elements.
KRO_API(uint32_t) KRO_GetAxesPosInfo(const uint32_t* axes, double* firstValues, double* secondValues, uint32_t count) {
  return OnProcessLink(GetAxesPosInfo, axes, firstValues, secondValues, count);
}
KRO_API(uint32_t) KRO_LinkGetAxesPosInfo(KRO_Link* link, const uint32_t* axes, double* firstValues,
                                         double* secondValues, uint32_t count) {
  return OnHandle(link, GetAxesPosInfo, axes, firstValues, secondValues, count);
}
KRO_API(uint32_t) KRO_Command(const char* commandText, char* reply, uint32_t* replyLength) {
  return OnProcessLink(CommandUnsized, commandText, reply, replyLength);
}
KRO_API(uint32_t) KRO_LinkCommand(KRO_Link* link, const char* commandText, char* reply, uint32_t* replyLength) {
  return OnHandle(link, CommandUnsized, commandText, reply, replyLength);
}
// With a null reply and capacity 0 this asks for the length, but the command is still sent once;
// the retry then reads the held answer.
KRO_API(uint32_t) KRO_CommandSized(const char* commandText, char* reply, uint32_t capacity, uint32_t* replyLength) {
  return OnProcessLink(CommandOfCapacity, commandText, reply, capacity, replyLength);
}
KRO_API(uint32_t) KRO_LinkCommandSized(KRO_Link* link, const char* commandText, char* reply, uint32_t capacity,
                                       uint32_t* replyLength) {
  return OnHandle(link, CommandOfCapacity, commandText, reply, capacity, replyLength);
}

// The password is forwarded as given; the digest is made further down, so this layer must not log
// or alter the text.
KRO_API(uint32_t) KRO_CtrlLock(const char* password) { return OnProcessLink(CtrlLock, password); }
KRO_API(uint32_t) KRO_LinkCtrlLock(KRO_Link* link, const char* password) { return OnHandle(link, CtrlLock, password); }
// Mirrors the lock export with CtrlUnlock; the two share a signature, so a mix-up of the
// operations would compile unnoticed.
KRO_API(uint32_t) KRO_CtrlUnlock(const char* password) { return OnProcessLink(CtrlUnlock, password); }
KRO_API(uint32_t) KRO_LinkCtrlUnlock(KRO_Link* link, const char* password) {
  return OnHandle(link, CtrlUnlock, password);
}
