// The command handlers, by family: one file each below handlers/, and one table that names
// them all (command_handlers.cpp). A handler reads its fields, asks the part of the controller
// (or the file store) that the command is about, and writes the reply in the form the host
// library expects.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "command_stream.h"
#include "controller.h"
#include "file_store.h"
#include "handlers/request.h"
#include "publisher.h"

namespace kro::sim {

// What a command connection remembers from one command to the next: the project a host is
// downloading, from its BackUpProject to its DownProject. It ends with the connection, and the
// draft with it.
struct ConnectionState {
  std::unique_ptr<FileStore::ProjectDraft> projectDownload;
};

struct HandlerContext {
  Controller& controller;
  FileStore& store;
  Publisher& publisher;
  ConnectionState& connection;
};

using Handler = void (*)(const Request&, HandlerContext&, CommandStream&);

namespace handlers {

// Programs and tasks (program_handlers.cpp).
void Compile(const Request& r, HandlerContext& c, CommandStream& s);  // Compile, RlsCompile, DbCompile
void Run(const Request& r, HandlerContext& c, CommandStream& s);
void Stop(const Request& r, HandlerContext& c, CommandStream& s);
void ResetController(const Request& r, HandlerContext& c, CommandStream& s);
void TaskInfo(const Request& r, HandlerContext& c, CommandStream& s);
void ProgramName(const Request& r, HandlerContext& c, CommandStream& s);

// The debugger (debug_handlers.cpp).
void DebugInit(const Request& r, HandlerContext& c, CommandStream& s);
void DebugQuit(const Request& r, HandlerContext& c, CommandStream& s);
void SetBreakpoint(const Request& r, HandlerContext& c, CommandStream& s);
void ClearBreakpoint(const Request& r, HandlerContext& c, CommandStream& s);
void DeleteBreakpoints(const Request& r, HandlerContext& c, CommandStream& s);
void DebugRun(const Request& r, HandlerContext& c, CommandStream& s);
void DebugContinue(const Request& r, HandlerContext& c, CommandStream& s);
void DebugStep(const Request& r, HandlerContext& c, CommandStream& s);
void DebugNext(const Request& r, HandlerContext& c, CommandStream& s);
void DebugPause(const Request& r, HandlerContext& c, CommandStream& s);
void LocalVariables(const Request& r, HandlerContext& c, CommandStream& s);

// Global variables (global_handlers.cpp).
void GetGlobals(const Request& r, HandlerContext& c, CommandStream& s);
void SetGlobals(const Request& r, HandlerContext& c, CommandStream& s);
void WriteInitial(const Request& r, HandlerContext& c, CommandStream& s);

// Settings and motion data (setting_handlers.cpp).
void GetSetting(const Request& r, HandlerContext& c, CommandStream& s);
void SetSetting(const Request& r, HandlerContext& c, CommandStream& s);
void GetMotionBlock(const Request& r, HandlerContext& c, CommandStream& s);
void SetMotionBlock(const Request& r, HandlerContext& c, CommandStream& s);
void ResetMotion(const Request& r, HandlerContext& c, CommandStream& s);

// Variables and axes (variable_handlers.cpp).
void Variables(const Request& r, HandlerContext& c, CommandStream& s);
void AxisPositions(const Request& r, HandlerContext& c, CommandStream& s);

// Free commands (free_command_handlers.cpp).
void FreeCommand(const Request& r, HandlerContext& c, CommandStream& s);

// The lock (lock_handlers.cpp).
void Lock(const Request& r, HandlerContext& c, CommandStream& s);
void Unlock(const Request& r, HandlerContext& c, CommandStream& s);

// Files (file_handlers.cpp).
void DownFile(const Request& r, HandlerContext& c, CommandStream& s);
void LoadFile(const Request& r, HandlerContext& c, CommandStream& s);
void LoadFileContent(const Request& r, HandlerContext& c, CommandStream& s);
void FileInfo(const Request& r, HandlerContext& c, CommandStream& s);
void PushFiles(const Request& r, HandlerContext& c, CommandStream& s);
void DeleteDecryptedSource(const Request& r, HandlerContext& c, CommandStream& s);
// Where a file that arrives goes: the receipt its bytes are written to, or the code that
// refuses it. Called only for a valid name while the controller is unlocked.
using FileDestination = std::function<Code(std::string_view name, std::unique_ptr<FileStore::Receipt>& receipt)>;
// The shared form of DownFile and DownFileUncheck: "Word|name|size|digest", the size as
// hexadecimal digits, then the file's raw bytes, stored when they match the digest. Returns
// the code to answer.
Code ReceiveFile(const Request& r, HandlerContext& c, CommandStream& s, const FileDestination& destination);

// The destination of a file sent on its own (DownFile, and DownFileUncheck outside a
// download): FileStore::placement(), refused for a second project file.
Code StoreSingleFile(HandlerContext& c, std::string_view name, std::unique_ptr<FileStore::Receipt>& receipt);

// Projects (project_handlers.cpp).
void LoadProject(const Request& r, HandlerContext& c, CommandStream& s);
void BeginProjectDownload(const Request& r, HandlerContext& c, CommandStream& s);  // BackUpProject
void DownFileUnchecked(const Request& r, HandlerContext& c, CommandStream& s);     // DownFileUncheck
void DownloadProject(const Request& r, HandlerContext& c, CommandStream& s);       // DownProject

}  // namespace handlers
}  // namespace kro::sim
