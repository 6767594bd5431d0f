// The controller's queries whose reply is code|value|: what the program, task and file queries
// and the transfers that ask about a file share, and the way every value from the controller
// reaches a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "protocol/caller_buffers.h"
#include "wire/command_text.h"
#include "wire/reply.h"

namespace kro {

// Exchanges `text` for the reply `replyName`. A body of fewer than two fields is
// KRO_E_COMMUNICATION, a non-zero code in the first field is returned with `out` untouched,
// and otherwise `out` is the second field. Tests no state: the caller does.
Result QueryField(LinkState& link, const CommandText& text, std::string_view replyName, std::string& out);

// GetFileInfo|name|index|: index 0 is the file's digest text, 1 its size in decimal.
Result QueryFileInfo(LinkState& link, std::string_view fileName, std::int32_t infoIndex, std::string& out);

// The reply to `text` for a value bound for a caller's buffer: the reply this thread's last
// call held back, when that call made this very request and its value did not fit; else a
// fresh exchange's (fewer than `minFields` fields is KRO_E_COMMUNICATION, as for any exchange).
Result HeldOrFreshFields(LinkState& link, std::string_view text, std::string_view replyName, std::size_t minFields,
                         FieldReply& reply);
Result HeldOrFreshBody(LinkState& link, std::string_view text, std::string_view replyName, std::string& body);

// Puts `value`, a part of the reply `body` to `text`, into the caller's buffer. When it does
// not fit, the reply is held for the thread's retry of the same request.
Result PutOrHold(LinkState& link, std::string_view text, std::string_view body, const CallerBuffer& out,
                 std::string_view value);

// A code|value| query into a caller's buffer, held for the retry when the value does not fit.
Result QueryFieldInto(LinkState& link, const CommandText& text, std::string_view replyName, const CallerBuffer& out);

}  // namespace kro
