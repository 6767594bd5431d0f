// Program, task and file queries, and the request for the controller's files.
#pragma once

#include <cstdint>
#include <string>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"

namespace kro {

// The queries write their answer into the caller's buffer by its rules (caller_buffers.h); its
// length is 0 unless the query succeeds or the buffer is too small. Checks in order: state 0,
// then a null pointer (KRO_E_INVALID_ARGUMENT). An answer from the controller that does not
// fit is held for the retry; the task table's answers simply stay where they are.
//
// The three controller queries share one reply rule: a body of fewer than two fields is
// KRO_E_COMMUNICATION, a non-zero code in the first field is returned with the buffer
// untouched, and otherwise the answer is the second field. Names and numbers are sent as they
// are, however long.

// GetProgramNameByID|id|: the name of program number `programId`.
Result GetPrgNameByID(LinkState& link, std::int32_t programId, const CallerBuffer& name);

// Kind 2: the messages gathered for the task of `programName` since they were last read,
// taken away by this read (KRO_E_NO_TASK_MESSAGES when there are none) and echoed as a
// "message:" line; messages too long for the buffer are neither taken nor echoed. Kind 3: the task's state, "0" until the controller reports one. Both are
// answered from the task table, which gains a record for a name it did not know. Every other
// kind is asked of the controller with GetTaskInfo|name|kind|, the kind as a signed number.
Result GetPrgInfo(LinkState& link, const char* programName, std::uint32_t infoKind, const CallerBuffer& info);

// GetFileInfo|name|index|: index 0 is the file's digest text, 1 its size in decimal.
Result GetFileInfo(LinkState& link, const char* fileName, std::int32_t infoIndex, const CallerBuffer& info);

// Refuses state 0, then null pointers. Zeroes the received byte count, creates `directory`
// when it is missing (one level), makes it the upload directory for the files pushed from now
// on, then sends GetKROFiles|dir|. Those steps stand even when the exchange fails. On a zero
// code with a second field, the total (with "," dropped) goes to `*totalBytes`; a body
// without one leaves it unchanged. KRO_E_FILE_MISSING when the directory cannot be created;
// KRO_E_MALFORMED_NUMBER when the total is not a decimal number.
Result GetKROFiles(LinkState& link, const char* directory, std::uint64_t* totalBytes);

}  // namespace kro
