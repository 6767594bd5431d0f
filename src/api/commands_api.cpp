// Exported functions of the controller commands: each marshals its arguments and runs one
// command operation under the guard.
#include "api/guard.h"
#include "api/process_link.h"
#include "commands/controller_lock.h"
#include "commands/debugger.h"
#include "commands/global_vars.h"
#include "commands/simple_commands.h"
#include "commands/variables.h"
#include "kro.h"

using namespace kro;

namespace {

uint32_t Simple(SimpleCommand command, const char* name = nullptr, int32_t point = 0) {
  return Guarded([&] { return RunSimpleCommand(ProcessLink(), command, name, point); });
}

uint32_t Step(DebugStep step, const char* name, uint32_t* debugValue) {
  return Guarded([&] { return RunDebugStep(ProcessLink(), step, name, debugValue); });
}

}  // namespace

KRO_API(uint32_t) KRO_RtCompile(const char* name) { return Simple(SimpleCommand::kCompile, name); }
KRO_API(uint32_t) KRO_RtRlsCompile(const char* name) { return Simple(SimpleCommand::kRlsCompile, name); }
KRO_API(uint32_t) KRO_RtDbCompile(const char* name) { return Simple(SimpleCommand::kDbCompile, name); }
KRO_API(uint32_t) KRO_RtRun(const char* name) { return Simple(SimpleCommand::kRun, name); }
KRO_API(uint32_t) KRO_RtStop(const char* name) { return Simple(SimpleCommand::kStop, name); }
KRO_API(uint32_t) KRO_RtDbInit(const char* name) { return Simple(SimpleCommand::kDbInit, name); }
KRO_API(uint32_t) KRO_RtDbQuit(const char* name) { return Simple(SimpleCommand::kDbQuit, name); }
// The point goes out in signed decimal: 2^31 and above are sent as negative numbers.
KRO_API(uint32_t) KRO_RtDbBreakpoint(const char* name, uint32_t point) {
  return Simple(SimpleCommand::kDbBreakpoint, name, static_cast<int32_t>(point));
}
KRO_API(uint32_t) KRO_RtDbClearpoint(const char* name, int32_t point) {
  return Simple(SimpleCommand::kDbClearpoint, name, point);
}
KRO_API(uint32_t) KRO_RtDbDeletepoints(const char* name) { return Simple(SimpleCommand::kDbDeletepoints, name); }
KRO_API(uint32_t) KRO_CtrlReset(void) { return Simple(SimpleCommand::kResetCtrl); }
KRO_API(uint32_t) KRO_WriteInitialValue(void) { return Simple(SimpleCommand::kWriteInitial); }
KRO_API(uint32_t) KRO_ResetMotionInfo(void) { return Simple(SimpleCommand::kResetMotion); }
KRO_API(uint32_t) KRO_DelDecryptedSrc(const char* name) { return Simple(SimpleCommand::kDeleteDcypSource, name); }

KRO_API(uint32_t) KRO_RtDbRun(const char* name, uint32_t* debugValue) { return Step(DebugStep::kRun, name, debugValue); }
KRO_API(uint32_t) KRO_RtDbContinue(const char* name, uint32_t* debugValue) {
  return Step(DebugStep::kContinue, name, debugValue);
}
KRO_API(uint32_t) KRO_RtDbStep(const char* name, uint32_t* debugValue) {
  return Step(DebugStep::kStep, name, debugValue);
}
KRO_API(uint32_t) KRO_RtDbNext(const char* name, uint32_t* debugValue) {
  return Step(DebugStep::kNext, name, debugValue);
}
KRO_API(uint32_t) KRO_RtDbPause(const char* name, uint32_t* debugValue) {
  return Step(DebugStep::kPause, name, debugValue);
}
KRO_API(uint32_t) KRO_RtGetDbgLocalVars(const char* name, const char* scope, char* vars, uint32_t* varsLength) {
  return Guarded([&] { return GetDebugLocalVars(ProcessLink(), name, scope, Unsized(vars, varsLength)); });
}
KRO_API(uint32_t) KRO_RtGetDbgLocalVarsSized(const char* name, const char* scope, char* vars, uint32_t capacity,
                                             uint32_t* varsLength) {
  return Guarded([&] { return GetDebugLocalVars(ProcessLink(), name, scope, Sized(vars, capacity, varsLength)); });
}

KRO_API(uint32_t) KRO_CtrlGetGlobalVars(uint32_t varType, int32_t start, uint32_t count, void* values) {
  return Guarded([&] { return GetGlobalVars(ProcessLink(), varType, start, count, GlobalValues{values}); });
}
KRO_API(uint32_t) KRO_CtrlGetGlobalVarsSized(uint32_t varType, int32_t start, uint32_t count, void* values,
                                             uint32_t capacity, uint32_t* valuesLength) {
  return Guarded([&] {
    return GetGlobalVars(ProcessLink(), varType, start, count, GlobalValues{values, capacity, valuesLength});
  });
}
KRO_API(uint32_t) KRO_CtrlSetGlobalVars(uint32_t varType, uint32_t start, uint32_t count, const void* values) {
  return Guarded([&] { return SetGlobalVars(ProcessLink(), varType, start, count, values); });
}

KRO_API(uint32_t) KRO_GetVariables(void* descriptors, uint32_t count, char* data, uint32_t* dataLength) {
  return Guarded([&] { return GetVariables(ProcessLink(), descriptors, count, Unsized(data, dataLength)); });
}
KRO_API(uint32_t) KRO_GetVariablesSized(void* descriptors, uint32_t count, char* data, uint32_t capacity,
                                        uint32_t* dataLength) {
  return Guarded([&] { return GetVariables(ProcessLink(), descriptors, count, Sized(data, capacity, dataLength)); });
}
KRO_API(uint32_t) KRO_GetAxesPosInfo(const uint32_t* axes, double* firstValues, double* secondValues, uint32_t count) {
  return Guarded([&] { return GetAxesPosInfo(ProcessLink(), axes, firstValues, secondValues, count); });
}
KRO_API(uint32_t) KRO_Command(const char* commandText, char* reply, uint32_t* replyLength) {
  return Guarded([&] { return SendFreeCommand(ProcessLink(), commandText, Unsized(reply, replyLength)); });
}
KRO_API(uint32_t) KRO_CommandSized(const char* commandText, char* reply, uint32_t capacity, uint32_t* replyLength) {
  return Guarded([&] { return SendFreeCommand(ProcessLink(), commandText, Sized(reply, capacity, replyLength)); });
}

KRO_API(uint32_t) KRO_CtrlLock(const char* password) {
  return Guarded([&] { return CtrlLock(ProcessLink(), password); });
}
KRO_API(uint32_t) KRO_CtrlUnlock(const char* password) {
  return Guarded([&] { return CtrlUnlock(ProcessLink(), password); });
}
