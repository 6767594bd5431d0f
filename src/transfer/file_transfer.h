// Files on the command channel: the file send (a header message, then the file's raw bytes)
// and the raw content receive (bytes that answer a command without any frame around them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

class Exchange;

// Sends `directory` joined with `name` as a header message and the file's raw bytes, then
// waits for the reply named `replyName`, whose whole body is the controller's result code.
// The header message is `word` (which ends with "|"), `name` as given, "|", the size in 8
// upper-case hexadecimal digits, "|" and the digest text; it is framed like any command, and
// the raw bytes follow it directly, outside the frame length.
// The file is read and digested before the exchange begins, so a file that cannot be read
// (or is 2 GB or larger) costs no traffic; its bytes are then read again as they are written,
// and never held whole in memory (see FileSource). KRO_E_FILE_MISSING or
// KRO_E_FILE_UNREADABLE with nothing sent, a refused exchange's code, KRO_E_COMMUNICATION
// when a write fails (connection state 0) or no such reply comes. Tests neither the
// connection state nor the lock flag: its callers do.
Result SendFileForCode(LinkState& link, std::string_view word, std::string_view replyName,
                       std::string_view directory, std::string_view name);

// Sends a file with "DownFileUncheck|" and returns the controller's code.
Result SendFileUnchecked(LinkState& link, std::string_view directory, std::string_view name);

// Where raw content goes as it arrives: `room(n)` gives a buffer for the next n bytes (n at
// most kReceivePiece), and `got(bytes, n)` is told once they are in it. Reading straight into
// the receiver's own buffers copies nothing.
using ContentRoom = std::function<char*(std::size_t n)>;
using ContentSink = std::function<void(const char* bytes, std::size_t n)>;
inline constexpr std::size_t kReceivePiece = 256 * 1024;

// Reads exactly `count` raw bytes on `exchange`, right after the command they answer, piece by
// piece into `room` and handed to `got` as they arrive, so that a size the controller
// announces never has to be held in memory at once. Ends the exchange on every path.
// KRO_E_COMMUNICATION in state 0 (nothing read) or when the read fails (the connection state
// is then 0); 0 otherwise, at once for a count of 0.
Result ReceiveContent(Exchange& exchange, std::uint64_t count, const ContentRoom& room, const ContentSink& got);

}  // namespace kro
