// Diagnostic lines: on the host process's standard output, or to the handler the host sets.
#pragma once

#include <cstdint>
#include <string_view>

#include "api/kro.h"

namespace kro {

// Writes `text` as one whole line: to the diagnostic handler when one is set, otherwise with a
// line end to standard output in one write, so that lines from the listener thread and from
// host threads never interleave within a line.
void WriteLine(std::string_view text);

// The same for a line made of a prefix and a text ("Read_Return_Info:" + payload).
void WriteLine(std::string_view prefix, std::string_view text);

// The host's handler of diagnostic lines, for the whole process (like standard output itself);
// null restores standard output. The handler is called with no lock of the library held.
void SetDiagnosticHandler(KRO_DiagnosticHandler handler, void* user);

// True on a thread that is inside a call of the diagnostic handler.
bool InsideDiagnosticHandler();

}  // namespace kro
