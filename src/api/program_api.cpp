// Exported functions of program management, with their handle twins.
#include "api/link_call.h"
#include "kro.h"
#include "transfer/program_management.h"

using namespace kro;

// No string is checked here; null or empty names reach PrgNew as the host passed them, and its
// result is what the host gets back.
KRO_API(uint32_t) KRO_PrgNew(const char* projectDirectory, const char* programName) {
  return OnProcessLink(PrgNew, projectDirectory, programName);
}
// The handle takes the place of the process's own link and the rest is forwarded in the same
// order. The project lists belong to a link, so a project loaded on one link does not load the
// lists of another.
KRO_API(uint32_t) KRO_LinkPrgNew(KRO_Link* link, const char* projectDirectory, const char* programName) {
  return OnHandle(link, PrgNew, projectDirectory, programName);
}

// All three strings have the same type, so a changed order would still compile: directory,
// existing program, then the name of the copy.
KRO_API(uint32_t) KRO_PrgCopy(const char* projectDirectory, const char* programName, const char* newName) {
  return OnProcessLink(PrgCopy, projectDirectory, programName, newName);
}
KRO_API(uint32_t) KRO_LinkPrgCopy(KRO_Link* link, const char* projectDirectory, const char* programName,
                                  const char* newName) {
  return OnHandle(link, PrgCopy, projectDirectory, programName, newName);
}

// The old name goes before the new one, as PrgRename is given them below; swapped, the call would
// look for the wrong program.
KRO_API(uint32_t) KRO_PrgRename(const char* projectDirectory, const char* oldName, const char* newName) {
  return OnProcessLink(PrgRename, projectDirectory, oldName, newName);
}
KRO_API(uint32_t) KRO_LinkPrgRename(KRO_Link* link, const char* projectDirectory, const char* oldName,
                                    const char* newName) {
  return OnHandle(link, PrgRename, projectDirectory, oldName, newName);
}

KRO_API(uint32_t) KRO_PrgDelete(const char* projectDirectory, const char* programName) {
  return OnProcessLink(PrgDelete, projectDirectory, programName);
}
KRO_API(uint32_t) KRO_LinkPrgDelete(KRO_Link* link, const char* projectDirectory, const char* programName) {
  return OnHandle(link, PrgDelete, projectDirectory, programName);
}

// taskType is handed on as it is: no value is refused at this level.
KRO_API(uint32_t) KRO_SetPrgType(const char* projectDirectory, const char* programName, int32_t taskType) {
  return OnProcessLink(SetPrgType, projectDirectory, programName, taskType);
}
KRO_API(uint32_t) KRO_LinkSetPrgType(KRO_Link* link, const char* projectDirectory, const char* programName,
                                     int32_t taskType) {
  return OnHandle(link, SetPrgType, projectDirectory, programName, taskType);
}
