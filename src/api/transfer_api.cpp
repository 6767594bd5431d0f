// Exported functions of the program, task and file queries and of the single-file transfers.
#include <string>

#include "api/guard.h"
#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "commands/queries.h"
#include "kro.h"
#include "transfer/single_file.h"

using namespace kro;

namespace {

// Null pointers are refused where the arguments are checked: after the lock flag and the
// connection state, so that a call on a dead link reports that first.
Result ArgumentsAfter(StateRule state, bool refusedWhileLocked, bool present) {
  if (const Result r = CheckPreconditions(state, refusedWhileLocked); r != KRO_OK) return r;
  return present ? KRO_OK : KRO_E_INVALID_ARGUMENT;
}

// A query into a caller's buffer: the length is 0 unless the query succeeds.
template <typename Query>
Result QueryInto(char* buffer, uint32_t* length, bool present, Query&& query) {
  if (length != nullptr) *length = 0;
  return Guarded([&]() -> Result {
    if (const Result r = ArgumentsAfter(StateRule::kNotZero, false, present && buffer && length); r != KRO_OK)
      return r;
    std::string value;
    const Result r = query(value);
    if (r == KRO_OK) WriteToCaller(value, buffer, length);
    return r;
  });
}

}  // namespace

KRO_API(uint32_t) KRO_GetPrgNameByID(int32_t programId, char* nameBuffer, uint32_t* nameLength) {
  return QueryInto(nameBuffer, nameLength, true, [&](std::string& out) { return GetPrgNameByID(programId, out); });
}

KRO_API(uint32_t) KRO_GetPrgInfo(const char* programName, uint32_t infoKind, char* info, uint32_t* infoLength) {
  return QueryInto(info, infoLength, programName != nullptr,
                   [&](std::string& out) { return GetPrgInfo(programName, infoKind, out); });
}

KRO_API(uint32_t) KRO_GetFileInfo(const char* fileName, int32_t infoIndex, char* info, uint32_t* infoLength) {
  return QueryInto(info, infoLength, fileName != nullptr,
                   [&](std::string& out) { return GetFileInfo(fileName, infoIndex, out); });
}

KRO_API(uint32_t) KRO_GetKROFiles(const char* directory, uint64_t* totalBytes) {
  return Guarded([&]() -> Result {
    if (const Result r = ArgumentsAfter(StateRule::kNotZero, false, directory && totalBytes); r != KRO_OK) return r;
    return GetKROFiles(directory, *totalBytes);
  });
}

KRO_API(uint32_t) KRO_AnyFileUpload(const char* localDirectory, const char* fileName) {
  return Guarded([&]() -> Result {
    if (const Result r = ArgumentsAfter(StateRule::kNotZero, false, localDirectory && fileName); r != KRO_OK)
      return r;
    return AnyFileUpload(localDirectory, fileName);
  });
}

KRO_API(uint32_t) KRO_FileUpload(const char* localDirectory, const char* fileName) {
  return Guarded([&]() -> Result {
    if (const Result r = ArgumentsAfter(StateRule::kConnected, true, localDirectory && fileName); r != KRO_OK)
      return r;
    return FileUpload(localDirectory, fileName);
  });
}

KRO_API(uint32_t) KRO_FileDownload(const char* localDirectory, const char* fileName) {
  return Guarded([&]() -> Result {
    if (const Result r = ArgumentsAfter(StateRule::kNotZero, true, localDirectory && fileName); r != KRO_OK)
      return r;
    return FileDownload(localDirectory, fileName);
  });
}
