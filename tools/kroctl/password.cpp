/*
 * Reads a secret as one line of standard input. ReadSecret() finds out whether input is a
 * terminal; ReadLine() then reads plainly, or prompts while an EchoOff object has the echo turned
 * off. A trailing carriage return is cut before two entries are compared. Prompts go to standard
 * error, which leaves standard output to results.
 */
#include "password.h"

#include <cstdio>
#include <iostream>

#include "output.h"
#include "session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace kro::cli {

namespace {

// Turns the terminal's echo off for its lifetime.
class EchoOff {
 public:
  // active_ ends up true only when the mode was both read and changed, so the destructor never
  // restores a mode that was not saved.
  EchoOff() {
#if defined(_WIN32)
    handle_ = GetStdHandle(STD_INPUT_HANDLE);
    active_ = GetConsoleMode(handle_, &saved_) != 0 &&
              SetConsoleMode(handle_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
    active_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (active_) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards input the terminal holds unread, so keys pressed before this point
      // do not become part of the secret.
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#if defined(_WIN32)
    SetConsoleMode(handle_, saved_);
#else
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
#if defined(_WIN32)
  HANDLE handle_;
  DWORD saved_ = 0;
#else
  termios saved_{};
#endif
};

// One line from standard input; on a terminal after `prompt` with the echo off. The echo goes
// off before the prompt is shown, so nothing typed after the prompt appears.
bool ReadLine(const char* prompt, bool terminal, std::string& line) {
  if (!terminal) return static_cast<bool>(std::getline(std::cin, line));
  bool read = false;
  {
    EchoOff quiet;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    read = static_cast<bool>(std::getline(std::cin, line));
  }
  // The user's Enter was not echoed, so the line end is written here; later output would otherwise
  // continue on the prompt's line.
  std::fputc('\n', stderr);
  return read;
}

// getline removes only the line feed: input ending in CR LF arrives as "abc\r" and becomes "abc".
void DropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

std::string ReadSecret(const char* prompt, const char* what, const char* confirm) {
  const bool terminal = IsTerminal(stdin);
  const std::string missing = std::string("no ") + what + " on standard input";
  std::string line;
  // An empty line is accepted as an empty secret, and a last line without a line end still counts;
  // reading fails when input ends before any character.
  if (!ReadLine(prompt, terminal, line)) throw ToolError(missing);
  DropCarriageReturn(line);
  if (terminal && confirm != nullptr) {
    std::string again;
    if (!ReadLine(confirm, terminal, again)) throw ToolError(missing);
    DropCarriageReturn(again);
    if (again != line) throw ToolError(std::string("the two entries of the ") + what + " differ");
  }
  return line;
}

std::string ReadPassword(const char* prompt) { return ReadSecret(prompt, "password"); }

}  // namespace kro::cli
