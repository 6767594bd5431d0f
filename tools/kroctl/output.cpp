#include "output.h"

#if defined(_WIN32)
#include <io.h>
#define fileno _fileno
#define isatty _isatty
#else
#include <unistd.h>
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

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace kro::cli
