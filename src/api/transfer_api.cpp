// Exported functions of the program, task and file queries and of the single-file transfers.
#include "api/guard.h"
#include "api/process_link.h"
#include "commands/queries.h"
#include "kro.h"
#include "transfer/single_file.h"

using namespace kro;

KRO_API(uint32_t) KRO_GetPrgNameByID(int32_t programId, char* nameBuffer, uint32_t* nameLength) {
  return Guarded([&] { return GetPrgNameByID(ProcessLink(), programId, Unsized(nameBuffer, nameLength)); });
}
KRO_API(uint32_t) KRO_GetPrgNameByIDSized(int32_t programId, char* nameBuffer, uint32_t capacity,
                                          uint32_t* nameLength) {
  return Guarded([&] { return GetPrgNameByID(ProcessLink(), programId, Sized(nameBuffer, capacity, nameLength)); });
}

KRO_API(uint32_t) KRO_GetPrgInfo(const char* programName, uint32_t infoKind, char* info, uint32_t* infoLength) {
  return Guarded([&] { return GetPrgInfo(ProcessLink(), programName, infoKind, Unsized(info, infoLength)); });
}
KRO_API(uint32_t) KRO_GetPrgInfoSized(const char* programName, uint32_t infoKind, char* info, uint32_t capacity,
                                      uint32_t* infoLength) {
  return Guarded(
      [&] { return GetPrgInfo(ProcessLink(), programName, infoKind, Sized(info, capacity, infoLength)); });
}

KRO_API(uint32_t) KRO_GetFileInfo(const char* fileName, int32_t infoIndex, char* info, uint32_t* infoLength) {
  return Guarded([&] { return GetFileInfo(ProcessLink(), fileName, infoIndex, Unsized(info, infoLength)); });
}
KRO_API(uint32_t) KRO_GetFileInfoSized(const char* fileName, int32_t infoIndex, char* info, uint32_t capacity,
                                       uint32_t* infoLength) {
  return Guarded(
      [&] { return GetFileInfo(ProcessLink(), fileName, infoIndex, Sized(info, capacity, infoLength)); });
}

KRO_API(uint32_t) KRO_GetKROFiles(const char* directory, uint64_t* totalBytes) {
  return Guarded([&] { return GetKROFiles(ProcessLink(), directory, totalBytes); });
}

KRO_API(uint32_t) KRO_AnyFileUpload(const char* localDirectory, const char* fileName) {
  return Guarded([&] { return AnyFileUpload(ProcessLink(), localDirectory, fileName); });
}

KRO_API(uint32_t) KRO_FileUpload(const char* localDirectory, const char* fileName) {
  return Guarded([&] { return FileUpload(ProcessLink(), localDirectory, fileName); });
}

KRO_API(uint32_t) KRO_FileDownload(const char* localDirectory, const char* fileName) {
  return Guarded([&] { return FileDownload(ProcessLink(), localDirectory, fileName); });
}
