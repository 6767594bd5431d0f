#include "files.h"

#include <string>
#include <system_error>

#include <sodium.h>

namespace qel {

namespace fs = std::filesystem;

namespace {

std::FILE* Open(const fs::path& path, const char* mode) {
#if defined(_WIN32)
  // The wide form of the path, so the name is the one PathOf converted; fopen would convert
  // the 8-bit text again by itself.
  const std::wstring wide(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// A name for the temporary file beside `target`: random, so that two writers never meet, and
// short whatever the target's name, so a target named as long as the file system allows can
// still be replaced.
fs::path TemporaryBeside(const fs::path& target) {
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return target.parent_path() / (std::string(".qel~") + hex + ".tmp");
}

}  // namespace

fs::path PathOf(const char* text) { return fs::path(text); }

File OpenForReading(const fs::path& path) { return File(Open(path, "rb")); }

std::size_t ReadUpTo(std::FILE* file, unsigned char* into, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t piece = std::fread(into + got, 1, n - got, file);
    if (piece == 0) break;
    got += piece;
  }
  return got;
}

bool AtEnd(std::FILE* file) {
  const int c = std::fgetc(file);
  if (c != EOF) {
    std::ungetc(c, file);
    return false;
  }
  return std::ferror(file) == 0;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

Replacement::Replacement(const fs::path& target) : target_(target) {
  temporary_ = TemporaryBeside(target_);
  // "x": never write into a file that happens to exist under the temporary name.
  file_ = Open(temporary_, "wbx");
  if (file_ == nullptr) {
    failed_ = true;
    temporary_.clear();
  }
}

Replacement::~Replacement() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void Replacement::write(const unsigned char* bytes, std::size_t n) {
  if (failed_ || n == 0) return;
  if (std::fwrite(bytes, 1, n, file_) != n) failed_ = true;
}

bool Replacement::commit() {
  if (file_ != nullptr) {
    // fclose flushes: a disk that fills up shows here, not only in the writes.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  if (failed_) return false;
  std::error_code ec;
  // One step that replaces an existing file (on Windows too, where std::rename would refuse
  // an existing target): readers see the old content or the new, never a file cut short.
  fs::rename(temporary_, target_, ec);
  if (ec) {
    failed_ = true;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace qel
