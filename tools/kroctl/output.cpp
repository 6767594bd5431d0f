/*
 * Results and notes all end in emit(), which writes a finished line at once or, when the object
 * was given a shared lock, queues it together with its target stream. flush() later writes the
 * whole queue under that lock. The destructor calls flush() too, so the lock must outlive the
 * object.
 */
#include "output.h"

#if defined(_WIN32)
#include <io.h>
#define fileno _fileno
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace kro::cli {

void Output::emit(std::FILE* to, std::string text) {
  text.push_back('\n');
  if (streams_ != nullptr) {
    held_.emplace_back(to, std::move(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), to);
  // Flushing after each line keeps results and notes in order when both streams reach the same
  // terminal or file.
  std::fflush(to);
}

std::string Output::prefixed(std::string_view text) const {
  return host_.empty() ? std::string(text) : host_ + " " + std::string(text);
}

std::string Output::tagged(const Json& value) const {
  if (host_.empty()) return value.dump();
  // The host member goes into a copy, since the caller's object is const and stays as it was.
  Json copy = value;
  copy.addFirst("host", host_);
  return copy.dump();
}

void Output::line(std::string_view text) {
  wroteResult_ = true;
  emit(stream_, prefixed(text));
}

void Output::field(std::string_view key, std::string_view value) {
  std::string text;
  text.append(key).append(": ").append(value);
  line(text);
}

// An object names its controller inside itself, as its first member.
void Output::object(const Json& value) {
  wroteResult_ = true;
  emit(stream_, tagged(value));
}

void Output::note(std::string_view text) { emit(stderr, prefixed(text)); }

void Output::noteObject(const Json& value) { emit(stderr, tagged(value)); }

void Output::flush() {
  // A flush empties the queue, so the destructor's later call returns without taking the lock.
  if (streams_ == nullptr || held_.empty()) return;
  std::lock_guard<std::mutex> hold(*streams_);
  for (const auto& [to, text] : held_) std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(stdout);
  std::fflush(stderr);
  held_.clear();
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace kro::cli
