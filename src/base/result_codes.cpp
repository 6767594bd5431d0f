/*
 * Turns a numeric result code into an English text by a binary search in one constant table, which
 * is also handed out whole to callers that want to walk it. A code found in the table gives its
 * fixed text; any other is taken for one the controller reported and is spelled out in
 * hexadecimal, so a lookup does not fail for an unknown code. Both functions only read the table,
 * so threads may call them together without a lock.
 */
#include "base/result_codes.h"

#include <algorithm>
#include <iterator>

#include "wire/hex.h"

namespace kro {

namespace {
// The # operator takes the argument as it is spelled, before any macro expansion, so the name
// field holds the constant's identifier even if the constant is itself a macro.
#define KRO_CODE(name, text) {name, #name, text}
// Entries must stay in ascending order of their numeric value, not of their names: ResultText
// searches by halves, and an entry out of place could be missed and reported as a controller code.
// A new code goes between its numeric neighbours.
constexpr ResultCodeInfo kCodes[] = {
    KRO_CODE(KRO_OK, "success"),
    KRO_CODE(KRO_E_PROJECT_FILE_NOT_FOUND, "project file not found"),
    KRO_CODE(KRO_E_INVALID_ARGUMENT, "invalid argument"),
    KRO_CODE(KRO_E_VALUE_COUNT, "reply carries another number of values than asked for"),
    KRO_CODE(KRO_E_NOT_CONNECTED, "not connected"),
    KRO_CODE(KRO_E_LOCKED, "controller is locked"),
    KRO_CODE(KRO_E_INTERNAL, "internal failure"),
    KRO_CODE(KRO_E_UNSAFE_NAME, "name from the controller leaves the project directory"),
    KRO_CODE(KRO_E_CONTENT_HAS_SEPARATOR, "project file holds \"|\" and cannot be sent inline"),
    KRO_CODE(KRO_E_BUFFER_TOO_SMALL, "buffer too small for the value"),
    KRO_CODE(KRO_E_STATUS_COUNT, "reply carries another number of status codes than descriptors"),
    KRO_CODE(KRO_E_MALFORMED_NUMBER, "malformed number in reply"),
    KRO_CODE(KRO_E_NAME_NOT_RESOLVED, "host name not resolved"),
    KRO_CODE(KRO_E_CONNECTION_REFUSED, "connection refused"),
    KRO_CODE(KRO_E_HOST_UNREACHABLE, "host unreachable"),
    KRO_CODE(KRO_E_NO_GREETING, "no greeting from the controller before the deadline"),
    KRO_CODE(KRO_E_CONNECT_SETTINGS_FAILED, "connect settings failed"),
    KRO_CODE(KRO_E_LINK_CLOSING, "link handle is being destroyed"),
    KRO_CODE(KRO_E_DIGEST_MISMATCH, "file does not match its MD5 digest"),
    KRO_CODE(KRO_E_ALREADY_CONNECTED, "already connected"),
    KRO_CODE(KRO_E_COMMUNICATION, "communication failure"),
    KRO_CODE(KRO_E_LINK_DOWN, "link down"),
    KRO_CODE(KRO_E_DISCONNECT_FAILED, "disconnect failed"),
    KRO_CODE(KRO_E_SEND_LOCK_BUSY, "command channel busy"),
    KRO_CODE(KRO_E_FILE_UNREADABLE, "local file cannot be read"),
    KRO_CODE(KRO_E_FILE_MISSING, "local file or directory missing"),
    KRO_CODE(KRO_E_LIBRARY_MISSING, "custom library missing"),
    KRO_CODE(KRO_E_SOURCE_MISSING, "source file missing"),
    KRO_CODE(KRO_E_PROJECT_MISSING, "project or program missing"),
    KRO_CODE(KRO_E_PROGRAM_EXISTS, "program already exists"),
    KRO_CODE(KRO_E_ENCRYPTION_FAILED, "encryption failed"),
    KRO_CODE(KRO_E_SOURCE_DIGEST_FAILED, "digest of a source failed"),
    KRO_CODE(KRO_E_LISTS_NOT_LOADED, "project lists not loaded"),
    KRO_CODE(KRO_E_PROJECT_CHECK_UNREADABLE, "project file unreadable"),
    KRO_CODE(KRO_E_PROJECT_UPDATE_FAILED, "project file update failed"),
    KRO_CODE(KRO_E_ENTRY_NOT_ADDED, "program entry not added"),
    KRO_CODE(KRO_E_ENTRY_NOT_REMOVED, "program entry not removed"),
    KRO_CODE(KRO_E_PROJECT_NOT_WRITTEN, "new project file not written"),
    KRO_CODE(KRO_E_PROJECT_SOURCE_MISSING, "project source missing"),
    KRO_CODE(KRO_E_NO_TASK_MESSAGES, "no task messages"),
};
#undef KRO_CODE
}  // namespace

// count must not be null, as it is written without a test. The table has static storage, so the
// caller may keep the pointer and must not free it.
const ResultCodeInfo* ResultCodeTable(std::size_t* count) {
  *count = std::size(kCodes);
  return kCodes;
}

std::string ResultText(Result code) {
  const auto* end = std::end(kCodes);
  // Finds the first entry whose code is not below the wanted one. The comparison takes an entry on
  // the left and a bare code on the right, so no dummy entry has to be built.
  const auto* it = std::lower_bound(std::begin(kCodes), end, code,
                                    [](const ResultCodeInfo& e, Result c) { return e.code < c; });
  // For an unknown code the search stops at the next higher entry or at the end, so the end is
  // ruled out before the entry is read and the code is then compared.
  if (it != end && it->code == code) return it->text;
  // For example, an unlisted code of 16 becomes "controller code 0x00000010".
  return "controller code 0x" + ToHex8(code);
}

}  // namespace kro
