// The controller's queries whose reply is code|value|: what the program, task and file queries
// and the transfers that ask about a file share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "link/result_codes.h"
#include "wire/command_text.h"

namespace kro {

// Exchanges `text` for the reply `replyName`. A body of fewer than two fields is
// KRO_E_COMMUNICATION, a non-zero code in the first field is returned with `out` untouched,
// and otherwise `out` is the second field. Tests no state: the caller does.
Result QueryField(LinkState& link, const CommandText& text, std::string_view replyName, std::string& out);

// GetFileInfo|name|index|: index 0 is the file's digest text, 1 its size in decimal.
Result QueryFileInfo(LinkState& link, std::string_view fileName, std::int32_t infoIndex, std::string& out);

}  // namespace kro
