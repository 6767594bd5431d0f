// The library's own file handling: opening by an 8-bit path, reading whole pieces, and
// replacing a target whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace qel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path that an 8-bit path text names, converted the way the C library's fopen would.
std::filesystem::path PathOf(const char* text);

// Opens `path` for reading in binary mode; null when it cannot be opened.
File OpenForReading(const std::filesystem::path& path);

// Reads until `n` bytes are in or the file ends; the count read. Check std::ferror for a
// failed read: a short count alone only means the end came first.
std::size_t ReadUpTo(std::FILE* file, unsigned char* into, std::size_t n);

// True when no byte is left to read. A read error counts as "not at the end", so that a file
// that fails is never taken for a complete one.
bool AtEnd(std::FILE* file);

// True when both paths name one existing file (through a link, too).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// A file replaced whole: the bytes go to a temporary file beside the target, renamed over it
// once everything is written. Until commit() succeeds the target is as it was, and the
// temporary file goes with the object, so a failure at any step leaves no half file. Where the
// system can, the temporary file has no name until it is complete and is then linked in under
// the target's name, so a new target costs no rename; a target that exists is still replaced
// by a rename. Writes go straight to the system: they are meant for whole chunks.
class Replacement {
 public:
  // `keep`, when given, is a file the replacement must never go over (the source it is made
  // from): commit() fails when the target is that file.
  explicit Replacement(const std::filesystem::path& target, const std::filesystem::path* keep = nullptr);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // False once the temporary file could not be made or a write failed.
  bool good() const { return !failed_; }
  void write(const unsigned char* bytes, std::size_t n);
  // Puts the content in place of the target. True when the target now holds exactly what was
  // written.
  bool commit();

 private:
  bool putInPlace();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  const std::filesystem::path* keep_ = nullptr;
#if defined(_WIN32)
  std::FILE* file_ = nullptr;
#else
  int file_ = -1;
  bool unnamed_ = false;
#endif
  bool failed_ = false;
};

}  // namespace qel
