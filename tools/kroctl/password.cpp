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

}  // namespace

std::string ReadPassword(const char* prompt) {
  std::string line;
  bool read = false;
  if (IsTerminal(stdin)) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    {
      EchoOff quiet;
      read = static_cast<bool>(std::getline(std::cin, line));
    }
    std::fputc('\n', stderr);
  } else {
    read = static_cast<bool>(std::getline(std::cin, line));
  }
  if (!read) throw ToolError("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace kro::cli
