#include "output.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define isatty _isatty
#define fdopen _fdopen
#define open _open
#define close _close
static const char kNullDevice[] = "NUL";
#else
#include <fcntl.h>
#include <unistd.h>
static const char kNullDevice[] = "/dev/null";
#endif

namespace kro::cli {

void Output::line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void Output::field(std::string_view key, std::string_view value) {
  std::string text;
  text.append(key).append(": ").append(value);
  line(text);
}

void Output::object(const Json& value) { line(value.dump()); }

std::FILE* TakeStandardOutput(bool libraryLinesToStderr) {
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  std::FILE* results = saved >= 0 ? fdopen(saved, "w") : nullptr;
  if (results == nullptr) return stdout;  // keep working, with the library's lines mixed in
  if (libraryLinesToStderr) {
    dup2(fileno(stderr), fileno(stdout));
  } else {
    const int sink = open(kNullDevice, O_WRONLY);
    if (sink >= 0) {
      dup2(sink, fileno(stdout));
      close(sink);
    }
  }
  return results;
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace kro::cli
