#include "command_handlers.h"

#include "wire/hex.h"

namespace kro::sim {

using namespace handlers;

// Every command word, by family.
const CommandHandlers::Entry CommandHandlers::kEntries[] = {
    // Programs and tasks.
    {"Compile", &Compile, Shape::kCode, false},
    {"RlsCompile", &Compile, Shape::kCode, false},
    {"DbCompile", &Compile, Shape::kCode, false},
    {"Run", &Run, Shape::kCode, false},
    {"Stop", &Stop, Shape::kCode, false},
    {"ResetCtrl", &ResetController, Shape::kCode, false},
    {"GetTaskInfo", &TaskInfo, Shape::kFields, false},
    {"GetProgramNameByID", &ProgramName, Shape::kFields, false},
    // The debugger.
    {"DbInit", &DebugInit, Shape::kCode, false},
    {"DbQuit", &DebugQuit, Shape::kCode, false},
    {"DbBreakpoint", &SetBreakpoint, Shape::kCode, true},
    {"DbClearpoint", &ClearBreakpoint, Shape::kCode, true},
    {"DbDeletepoints", &DeleteBreakpoints, Shape::kCode, true},
    {"DbRun", &DebugRun, Shape::kFields, false},
    {"DbContinue", &DebugContinue, Shape::kFields, true},
    {"DbStep", &DebugStep, Shape::kFields, true},
    {"DbNext", &DebugNext, Shape::kFields, true},
    {"DbPause", &DebugPause, Shape::kFields, true},
    {"DbLocalVars", &LocalVariables, Shape::kFields, true},
    // Global variables.
    {"GetGlobalVars", &GetGlobals, Shape::kFields, false},
    {"SetGlobalVars", &SetGlobals, Shape::kCode, true},
    {"WriteInitial", &WriteInitial, Shape::kCode, false},
    // Settings and motion data.
    {"GetVeskInfo", &GetSetting, Shape::kFields, false},
    {"SetVeskInfo", &SetSetting, Shape::kCode, false},
    {"GetMotionVars", &GetMotionBlock, Shape::kCode, false},
    {"SetMotionVars", &SetMotionBlock, Shape::kCode, false},
    {"ResetMotion", &ResetMotion, Shape::kCode, false},
    // Variables and axes.
    {"GetVariables", &Variables, Shape::kStatuses, false},
    {"GetAxesPosInfo", &AxisPositions, Shape::kFields, false},
    // Free commands.
    {"Command", &FreeCommand, Shape::kFields, false},
    // The lock.
    {"LockController", &Lock, Shape::kCode, false},
    {"UnlockController", &Unlock, Shape::kCode, false},
    // Files. The file receivers check the lock themselves: the file's bytes must be read even
    // when the file is refused.
    {"DownFile", &DownFile, Shape::kCode, false},
    {"LoadFile", &LoadFile, Shape::kFields, true},
    {"LoadFileContext", &LoadFileContent, Shape::kCode, false},
    {"GetFileInfo", &FileInfo, Shape::kFields, false},
    {"GetKROFiles", &PushFiles, Shape::kFields, false},
    {"DeleteDcypSource", &DeleteDecryptedSource, Shape::kCode, false},
    // Projects. The lock refuses them as the host's lock flag does; DownFileUncheck checks it
    // itself, as DownFile does.
    {"LoadProject", &LoadProject, Shape::kCode, true},
    {"BackUpProject", &BeginProjectDownload, Shape::kCode, true},
    {"DownFileUncheck", &DownFileUnchecked, Shape::kCode, false},
    {"DownProject", &DownloadProject, Shape::kCode, true},
};

const CommandHandlers::Entry* CommandHandlers::find(std::string_view name) {
  for (const Entry& entry : kEntries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::string CommandHandlers::refusal(std::string_view name, Shape shape, Code code) {
  switch (shape) {
    case Shape::kFields: return FieldsReply(name, code);
    case Shape::kStatuses: return FieldsReply(name, code, {ToHex8(code), ""});
    case Shape::kCode: break;
  }
  return CodeReply(name, code);
}

void CommandHandlers::handle(std::string_view payload, CommandStream& stream, ConnectionState& connection) {
  const Request request(payload);
  // A text that starts with a separator has no name, so no reply could be matched to it.
  if (request.name.empty()) return;
  const Entry* entry = find(request.name);
  if (entry == nullptr) return stream.reply(CodeReply(request.name, kUnknownCommand));
  if (entry->refusedWhileLocked && controller_.passwordLock().locked()) {
    return stream.reply(refusal(request.name, entry->shape, kLocked));
  }
  HandlerContext context{controller_, store_, publisher_, connection};
  entry->handler(request, context, stream);
}

std::string CommandHandlers::RefusalReply(std::string_view payload, Code code) {
  const std::string_view name = payload.substr(0, payload.find('|'));
  const Entry* entry = find(name);
  return refusal(name, entry != nullptr ? entry->shape : Shape::kCode, code);
}

}  // namespace kro::sim
