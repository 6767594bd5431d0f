// One named file between a directory on the PC and the controller. Upload brings a file from
// the controller, download sends one to it; the receiving side checks the file's digest.
// Neither creates directories; an existing file of the same name is replaced. Each checks, in
// order, the lock flag where it is refused while locked, the connection state, then null
// arguments (KRO_E_INVALID_ARGUMENT).
#pragma once

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// Fetches any file, binary content included: its digest (GetFileInfo item 0) and size (item
// 1), then LoadFileContext|name|size (no trailing separator), answered by exactly that many
// raw bytes, which are stored as `directory` joined with `name` and checked against the first
// 32 characters of the digest. Refuses state 0; ignores the lock flag.
// KRO_E_COMMUNICATION, before LoadFileContext is sent, when the digest is longer than 40
// bytes, the size text longer than 15 or not a decimal number (an optional sign, then digits
// only; "-" negates modulo 2^32; more than 32 bits is not a size); also when the raw bytes do
// not all arrive. KRO_E_DIGEST_MISMATCH when they do not match, or could not be written (the
// bytes are received all the same, and an old file of that name is kept either way).
Result AnyFileUpload(LinkState& link, const char* directory, const char* name);

// Fetches a text file inline: LoadFile|name|, answered by code|content|digest. Needs state 1;
// refused while locked. A non-zero code is returned with nothing written; fewer than three
// fields is KRO_E_COMMUNICATION.
Result FileUpload(LinkState& link, const char* directory, const char* name);

// Sends `directory` joined with `name` with "DownFile|" and returns the controller's verdict.
// Refuses state 0; refused while locked.
Result FileDownload(LinkState& link, const char* directory, const char* name);

}  // namespace kro
