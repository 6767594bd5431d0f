// Diagnostic lines on the host process's standard output.
#pragma once

#include <string_view>

namespace kro {

// Writes `text` and a line end to standard output as one write, so that lines from the
// listener thread and from host threads never interleave within a line.
void WriteLine(std::string_view text);

// The same for a line made of a prefix and a text ("Read_Return_Info:" + payload).
void WriteLine(std::string_view prefix, std::string_view text);

}  // namespace kro
