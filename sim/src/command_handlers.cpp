#include "command_handlers.h"

#include "refusals.h"
#include "wire/hex.h"

namespace kro::sim {

using namespace handlers;

namespace {

// The command connection of one command, which explains a refusal before it is sent: the
// LastError goes out on data channel 1 ahead of the reply, so a host that reads the reason
// once the reply is in finds it there or on its way. A handler that explained the refusal
// itself (a compile error names its line) is not explained again.
class ExplainingStream : public CommandStream {
 public:
  ExplainingStream(CommandStream& inner, Publisher& publisher, const Request& request)
      : inner_(inner), publisher_(publisher), request_(request), before_(Publisher::LastErrorsOfThisThread()) {}

  void reply(std::string_view payload) override {
    Code code = kOk;
    if (ReplyCode(payload, code) && code != kOk && Publisher::LastErrorsOfThisThread() == before_)
      publisher_.lastError(code, ExplainRefusal(request_, code));
    inner_.reply(payload);
  }
  void raw(std::string_view bytes) override { inner_.raw(bytes); }
  void readRaw(std::size_t n, char* into) override { inner_.readRaw(n, into); }

 private:
  CommandStream& inner_;
  Publisher& publisher_;
  const Request& request_;
  std::uint64_t before_;
};

}  // namespace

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

void CommandHandlers::handle(std::string_view payload, CommandStream& connectionStream, ConnectionState& connection) {
  const Request request(payload);
  // A text that starts with a separator has no name, so no reply could be matched to it.
  if (request.name.empty()) return;
  ExplainingStream stream(connectionStream, publisher_, request);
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

void CommandHandlers::refuse(std::string_view payload, Code code, CommandStream& stream) {
  ExplainingStream explaining(stream, publisher_, Request(payload));
  explaining.reply(RefusalReply(payload, code));
}

}  // namespace kro::sim
