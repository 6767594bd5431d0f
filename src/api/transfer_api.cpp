// Exported functions of the program, task and file queries and of the single-file transfers,
// with their handle twins.
#include "api/link_call.h"
#include "commands/queries.h"
#include "kro.h"
#include "transfer/single_file.h"

using namespace kro;

namespace {

// Turns the loose pointers of the C entry into the one buffer argument GetPrgNameByID takes. The
// link comes first and the rest keeps the exported order, so OnProcessLink and OnHandle can both
// forward to this function by name. The caller states no capacity, so the buffer is described by
// its two pointers alone.
Result NameUnsized(LinkState& link, int32_t programId, char* nameBuffer, uint32_t* nameLength) {
  return GetPrgNameByID(link, programId, Unsized(nameBuffer, nameLength));
}
// Runs the same query as NameUnsized and differs only in how the buffer is described. It has a
// name of its own instead of being an overload because it is passed as a function argument, where
// an overloaded name could not be deduced.
Result NameOfCapacity(LinkState& link, int32_t programId, char* nameBuffer, uint32_t capacity, uint32_t* nameLength) {
  return GetPrgNameByID(link, programId, Sized(nameBuffer, capacity, nameLength));
}
// infoKind goes to GetPrgInfo untouched; no kind is refused here.
Result PrgInfoUnsized(LinkState& link, const char* programName, uint32_t infoKind, char* info, uint32_t* infoLength) {
  return GetPrgInfo(link, programName, infoKind, Unsized(info, infoLength));
}
// infoKind and capacity are both uint32_t, so exchanging them in a call would still compile. Only
// their places on either side of info tell them apart.
Result PrgInfoOfCapacity(LinkState& link, const char* programName, uint32_t infoKind, char* info, uint32_t capacity,
                         uint32_t* infoLength) {
  return GetPrgInfo(link, programName, infoKind, Sized(info, capacity, infoLength));
}
// infoIndex is signed, unlike infoKind above, so a negative index reaches GetFileInfo still
// negative.
Result FileInfoUnsized(LinkState& link, const char* fileName, int32_t infoIndex, char* info, uint32_t* infoLength) {
  return GetFileInfo(link, fileName, infoIndex, Unsized(info, infoLength));
}
Result FileInfoOfCapacity(LinkState& link, const char* fileName, int32_t infoIndex, char* info, uint32_t capacity,
                          uint32_t* infoLength) {
  return GetFileInfo(link, fileName, infoIndex, Sized(info, capacity, infoLength));
}

}  // namespace

// There is no parameter for the size of nameBuffer; a host that wants to state it uses
// KRO_GetPrgNameByIDSized.
KRO_API(uint32_t) KRO_GetPrgNameByID(int32_t programId, char* nameBuffer, uint32_t* nameLength) {
  return OnProcessLink(NameUnsized, programId, nameBuffer, nameLength);
}
KRO_API(uint32_t) KRO_LinkGetPrgNameByID(KRO_Link* link, int32_t programId, char* nameBuffer, uint32_t* nameLength) {
  return OnHandle(link, NameUnsized, programId, nameBuffer, nameLength);
}
KRO_API(uint32_t) KRO_GetPrgNameByIDSized(int32_t programId, char* nameBuffer, uint32_t capacity,
                                          uint32_t* nameLength) {
  return OnProcessLink(NameOfCapacity, programId, nameBuffer, capacity, nameLength);
}
KRO_API(uint32_t) KRO_LinkGetPrgNameByIDSized(KRO_Link* link, int32_t programId, char* nameBuffer, uint32_t capacity,
                                              uint32_t* nameLength) {
  // The adapter is the one the process-link form uses, so a change to it alters both entries at
  // once.
  return OnHandle(link, NameOfCapacity, programId, nameBuffer, capacity, nameLength);
}

KRO_API(uint32_t) KRO_GetPrgInfo(const char* programName, uint32_t infoKind, char* info, uint32_t* infoLength) {
  return OnProcessLink(PrgInfoUnsized, programName, infoKind, info, infoLength);
}
KRO_API(uint32_t) KRO_LinkGetPrgInfo(KRO_Link* link, const char* programName, uint32_t infoKind, char* info,
                                     uint32_t* infoLength) {
  return OnHandle(link, PrgInfoUnsized, programName, infoKind, info, infoLength);
}
KRO_API(uint32_t) KRO_GetPrgInfoSized(const char* programName, uint32_t infoKind, char* info, uint32_t capacity,
                                      uint32_t* infoLength) {
  // The arguments follow the adapter's parameters after its link; the link itself is supplied by
  // OnProcessLink.
  return OnProcessLink(PrgInfoOfCapacity, programName, infoKind, info, capacity, infoLength);
}
KRO_API(uint32_t) KRO_LinkGetPrgInfoSized(KRO_Link* link, const char* programName, uint32_t infoKind, char* info,
                                          uint32_t capacity, uint32_t* infoLength) {
  return OnHandle(link, PrgInfoOfCapacity, programName, infoKind, info, capacity, infoLength);
}

KRO_API(uint32_t) KRO_GetFileInfo(const char* fileName, int32_t infoIndex, char* info, uint32_t* infoLength) {
  return OnProcessLink(FileInfoUnsized, fileName, infoIndex, info, infoLength);
}
KRO_API(uint32_t) KRO_LinkGetFileInfo(KRO_Link* link, const char* fileName, int32_t infoIndex, char* info,
                                      uint32_t* infoLength) {
  return OnHandle(link, FileInfoUnsized, fileName, infoIndex, info, infoLength);
}
// capacity is passed by value and the length through a pointer, so the size the host states is
// never overwritten by the length it receives.
KRO_API(uint32_t) KRO_GetFileInfoSized(const char* fileName, int32_t infoIndex, char* info, uint32_t capacity,
                                       uint32_t* infoLength) {
  return OnProcessLink(FileInfoOfCapacity, fileName, infoIndex, info, capacity, infoLength);
}
KRO_API(uint32_t) KRO_LinkGetFileInfoSized(KRO_Link* link, const char* fileName, int32_t infoIndex, char* info,
                                           uint32_t capacity, uint32_t* infoLength) {
  return OnHandle(link, FileInfoOfCapacity, fileName, infoIndex, info, capacity, infoLength);
}

// GetKROFiles is forwarded to directly, as it has no text buffer to describe. The total is 64 bits
// wide: 4,294,967,296 bytes, which would wrap to 0 in 32 bits, still fits.
KRO_API(uint32_t) KRO_GetKROFiles(const char* directory, uint64_t* totalBytes) {
  return OnProcessLink(GetKROFiles, directory, totalBytes);
}
KRO_API(uint32_t) KRO_LinkGetKROFiles(KRO_Link* link, const char* directory, uint64_t* totalBytes) {
  return OnHandle(link, GetKROFiles, directory, totalBytes);
}

// AnyFileUpload and FileUpload take the same arguments, so naming the wrong one here or in the
// twin would compile without a warning.
KRO_API(uint32_t) KRO_AnyFileUpload(const char* localDirectory, const char* fileName) {
  return OnProcessLink(AnyFileUpload, localDirectory, fileName);
}
KRO_API(uint32_t) KRO_LinkAnyFileUpload(KRO_Link* link, const char* localDirectory, const char* fileName) {
  return OnHandle(link, AnyFileUpload, localDirectory, fileName);
}

KRO_API(uint32_t) KRO_FileUpload(const char* localDirectory, const char* fileName) {
  return OnProcessLink(FileUpload, localDirectory, fileName);
}
KRO_API(uint32_t) KRO_LinkFileUpload(KRO_Link* link, const char* localDirectory, const char* fileName) {
  return OnHandle(link, FileUpload, localDirectory, fileName);
}

// Directory and file name stay separate strings down to FileDownload; they are neither joined nor
// checked here.
KRO_API(uint32_t) KRO_FileDownload(const char* localDirectory, const char* fileName) {
  return OnProcessLink(FileDownload, localDirectory, fileName);
}
KRO_API(uint32_t) KRO_LinkFileDownload(KRO_Link* link, const char* localDirectory, const char* fileName) {
  return OnHandle(link, FileDownload, localDirectory, fileName);
}
