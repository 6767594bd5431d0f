#include "files.h"

#include <cerrno>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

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

#if defined(__linux__) && defined(O_TMPFILE)
// An unnamed file is linked in through its entry under /proc/self/fd (linking the descriptor
// itself takes a privilege); without /proc, named temporary files serve.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}
#endif

}  // namespace

fs::path PathOf(const char* text) { return fs::path(text); }

File OpenForReading(const fs::path& path) { return File(Open(path, "rb")); }

std::size_t ReadUpTo(std::FILE* file, unsigned char* into, std::size_t n) {
  // fread itself reads until it has all `n` or the file ends or fails: asking again after a
  // short count would cost one more read that finds nothing.
  return std::fread(into, 1, n, file);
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

Replacement::Replacement(const fs::path& target, const fs::path* keep) : target_(target), keep_(keep) {
#if defined(__linux__) && defined(O_TMPFILE)
  if (CanLinkUnnamed()) {
    fs::path directory = target_.parent_path();
    if (directory.empty()) directory = ".";
    file_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = file_ >= 0;
    // Not every file system knows unnamed files; a named temporary file serves there.
    if (unnamed_) return;
  }
#endif
  temporary_ = TemporaryBeside(target_);
#if defined(_WIN32)
  // "x": never write into a file that happens to exist under the temporary name.
  file_ = Open(temporary_, "wbx");
  if (file_ == nullptr) {
#else
  file_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file_ < 0) {
#endif
    failed_ = true;
    temporary_.clear();
  }
}

Replacement::~Replacement() {
#if defined(_WIN32)
  if (file_ != nullptr) std::fclose(file_);
#else
  if (file_ >= 0) ::close(file_);
#endif
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

void Replacement::write(const unsigned char* bytes, std::size_t n) {
  if (failed_ || n == 0) return;
#if defined(_WIN32)
  if (std::fwrite(bytes, 1, n, file_) != n) failed_ = true;
#else
  while (n > 0) {
    const ssize_t put = ::write(file_, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      return;
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
#endif
}

bool Replacement::commit() {
#if defined(_WIN32)
  if (file_ != nullptr) {
    // fclose flushes: a disk that fills up shows here, not only in the writes.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_ && putInPlace();
#else
  if (file_ < 0) return false;
  // An unnamed file is linked in while it is open: closed, it would be gone.
  bool placed = false;
  if (!failed_ && unnamed_) placed = putInPlace();
  if (::close(file_) != 0) failed_ = true;
  file_ = -1;
  if (failed_ || unnamed_) return placed && !failed_;
  return putInPlace();
#endif
}

bool Replacement::putInPlace() {
#if defined(__linux__) && defined(O_TMPFILE)
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Only a target that exists can be the file to keep, and it is replaced by a rename.
    if (errno != EEXIST) {
      failed_ = true;
      return false;
    }
    if (keep_ != nullptr && SameFile(*keep_, target_)) {
      failed_ = true;
      return false;
    }
    temporary_ = TemporaryBeside(target_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      temporary_.clear();
      failed_ = true;
      return false;
    }
  } else if (keep_ != nullptr && SameFile(*keep_, target_)) {
    failed_ = true;
    return false;
  }
#else
  if (keep_ != nullptr && SameFile(*keep_, target_)) {
    failed_ = true;
    return false;
  }
#endif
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
