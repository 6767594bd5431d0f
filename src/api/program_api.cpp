// Exported functions of program management.
#include "api/guard.h"
#include "api/process_link.h"
#include "kro.h"
#include "project/program_management.h"

using namespace kro;

KRO_API(uint32_t) KRO_PrgNew(const char* projectDirectory, const char* programName) {
  return Guarded([&] { return PrgNew(ProcessLink(), projectDirectory, programName); });
}

KRO_API(uint32_t) KRO_PrgCopy(const char* projectDirectory, const char* programName, const char* newName) {
  return Guarded([&] { return PrgCopy(ProcessLink(), projectDirectory, programName, newName); });
}

KRO_API(uint32_t) KRO_PrgRename(const char* projectDirectory, const char* oldName, const char* newName) {
  return Guarded([&] { return PrgRename(ProcessLink(), projectDirectory, oldName, newName); });
}

KRO_API(uint32_t) KRO_PrgDelete(const char* projectDirectory, const char* programName) {
  return Guarded([&] { return PrgDelete(ProcessLink(), projectDirectory, programName); });
}

KRO_API(uint32_t) KRO_SetPrgType(const char* projectDirectory, const char* programName, int32_t taskType) {
  return Guarded([&] { return SetPrgType(ProcessLink(), projectDirectory, programName, taskType); });
}
