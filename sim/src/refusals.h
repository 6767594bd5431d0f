// What the controller says, in its LastError push, when it refuses a command: one line naming
// what went wrong, so that a host can show a reason beside the bare code.
#pragma once

#include <string>
#include <string_view>

#include "handlers/request.h"
#include "result_codes.h"

namespace kro::sim {

// The text of the LastError that goes with refusing `request` with `code` (not kOk): what the
// command was about and why it was refused ("program demo is not compiled (compile it
// first)"). Never holds a field separator.
std::string ExplainRefusal(const Request& request, Code code);

// The meaning of `code` alone, as docs/simulator.md lists it; "" for a code the simulator
// never answers.
std::string_view CodeMeaning(Code code);

// The code of a reply payload ("Word|XXXXXXXX" or "Word|XXXXXXXX|..."): true with `code` set
// when the field after the name is 8 hexadecimal digits.
bool ReplyCode(std::string_view payload, Code& code);

}  // namespace kro::sim
