// The command handlers, by family: one file each below handlers/, and one table that names
// them all (command_handlers.cpp). A handler reads its fields, asks the part of the controller
// (or the file store) that the command is about, and writes the reply in the form the host
// library expects.
#pragma once

#include <string_view>

#include "command_stream.h"
#include "controller.h"
#include "file_store.h"
#include "handlers/request.h"
#include "publisher.h"

namespace kro::sim {

struct HandlerContext {
  Controller& controller;
  FileStore& store;
  Publisher& publisher;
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
void ReceiveFile(const Request& r, HandlerContext& c, CommandStream& s);  // DownFile, DownFileUncheck
void LoadFile(const Request& r, HandlerContext& c, CommandStream& s);
void LoadFileContent(const Request& r, HandlerContext& c, CommandStream& s);
void FileInfo(const Request& r, HandlerContext& c, CommandStream& s);
void PushFiles(const Request& r, HandlerContext& c, CommandStream& s);
void DeleteDecryptedSource(const Request& r, HandlerContext& c, CommandStream& s);

}  // namespace handlers
}  // namespace kro::sim
