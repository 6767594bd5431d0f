// Reading a secret (the lock password, an encryption key): from a prompt without echo when
// standard input is a terminal, else the first line of standard input. Never from the command
// line or the environment, where other users of the machine could read it (the process list,
// /proc/PID/environ).
#pragma once

#include <string>

namespace kro::cli {

// Reads the secret that `what` names ("password", "key"); a trailing carriage return is
// dropped. On a terminal, a `confirm` prompt asks for it a second time and the two must agree:
// a mistyped secret that nobody saw would otherwise be used as it was typed. Throws ToolError
// when standard input ends before a line or cannot be read, or when the two entries differ.
std::string ReadSecret(const char* prompt, const char* what, const char* confirm = nullptr);

// The lock password: ReadSecret(prompt, "password").
std::string ReadPassword(const char* prompt);

}  // namespace kro::cli
