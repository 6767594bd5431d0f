// Reading a password: from a prompt without echo when standard input is a terminal, else the
// first line of standard input. Never from the command line, where other users of the machine
// could read it in the process list.
#pragma once

#include <string>

namespace kro::cli {

// Throws ToolError when standard input ends before a line or cannot be read.
std::string ReadPassword(const char* prompt);

}  // namespace kro::cli
