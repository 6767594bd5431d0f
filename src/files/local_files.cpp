#include "files/local_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include "files/file_digest.h"
#include "base/diagnostics.h"
#include "files/local_paths.h"

namespace kro {

namespace fs = std::filesystem;

namespace {

// Disk space set aside ahead of a file's bytes starts at this much and doubles from there.
constexpr std::uint64_t kFirstReservation = 1 << 20;

// Files to send are read in pieces of this size the second time, as they are written.
constexpr std::size_t kSendPiece = 256 * 1024;

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// A file whose digest cannot be computed: the digest's own line, and the file counts as
// unreadable.
Result CannotDigest(const char* line) {
  WriteLine(line);
  return KRO_E_FILE_UNREADABLE;
}

// A name for the temporary file beside `target`: twelve random hexadecimal digits, so that
// writers in several processes do not meet (and the exclusive open refuses if they do). It
// does not grow with the target's own name, so a target whose name is as long as the file
// system allows can still be replaced.
std::string TemporaryBeside(const std::string& target) {
  std::string name = ".kro~000000000000.tmp";
  std::random_device random;
  std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
  for (std::size_t i = 5; i < 17; ++i, bits >>= 4) name[i] = "0123456789abcdef"[bits & 15];
  return TextOf(PathOf(target).parent_path() / name);
}

// A new file to write, opened only if no file of that name exists, so that nothing that
// happens to stand under a temporary name is ever written into.
std::FILE* CreateNew(const std::string& path) {
#if defined(_WIN32)
  // The system's C runtime knows no "x" mode; _O_EXCL is the same rule. The narrow name is
  // read in the same code page as fopen reads it.
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
#else
  return std::fopen(path.c_str(), "wbx");
#endif
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (name.empty()) return path;
  if (!path.empty() && !IsPathSeparator(path.back())) path.push_back(kSeparator);
  path.append(name);
  return path;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(PathOf(path), ec);
}

namespace {

// The whole file into `bytes` and its digest text into `digest`, in one pass. A file that
// cannot be opened fails before any digest is attempted, so only the 2 GB refusal writes the
// digest's line.
Result ReadWholeFileWithDigest(const std::string& path, std::string& bytes, std::string& digest) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return KRO_E_FILE_UNREADABLE;
  // Room for the inline form's "|" and digest as well, so that appending them copies nothing.
  bytes.clear();
  const FileReadResult read = ReadOpenFileInto(file.get(), bytes, 33);
  if (read.outcome == FileReadOutcome::kTooLarge) WriteLine(kDigestTooLargeLine);
  if (read.outcome != FileReadOutcome::kRead) return KRO_E_FILE_UNREADABLE;
  digest = read.digest;
  return KRO_OK;
}

}  // namespace

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

Result FileSource::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return CannotDigest(kDigestCannotOpenLine);
  const FileReadResult read = ReadOpenFile(file_);
  if (read.outcome != FileReadOutcome::kRead) return CannotDigest(DigestFailureLine(read.outcome));
  if (std::fseek(file_, 0, SEEK_SET) != 0) return KRO_E_FILE_UNREADABLE;
  size_ = read.size;
  digest_ = read.digest;
  pieceSize_ = static_cast<std::size_t>(std::min<std::int64_t>(size_, static_cast<std::int64_t>(kSendPiece)));
  piece_.reset(new char[pieceSize_ == 0 ? 1 : pieceSize_]);
  return KRO_OK;
}

std::string_view FileSource::next() {
  const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(pieceSize_), size_ - sent_));
  const std::size_t got = file_ == nullptr || want == 0 ? 0 : std::fread(piece_.get(), 1, want, file_);
  if (got < want) std::memset(piece_.get() + got, 0, want - got);
  sent_ += static_cast<std::int64_t>(want);
  return std::string_view(piece_.get(), want);
}

Result ReadContentWithDigest(const std::string& path, std::string& text) {
  if (!FileExists(path)) return KRO_E_FILE_MISSING;
  std::string digest;
  if (const Result r = ReadWholeFileWithDigest(path, text, digest); r != KRO_OK) return r;
  text.push_back('|');
  text.append(digest);
  return KRO_OK;
}

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
  temporary_ = TemporaryBeside(target_);
  if (!temporary_.empty()) file_ = CreateNew(temporary_);
  if (file_ == nullptr) {
    failed_ = true;
    temporary_.clear();
  }
}

FileReplacement::~FileReplacement() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(PathOf(temporary_), ignored);
  }
}

void FileReplacement::write(const char* data, std::size_t n) {
  if (failed_ || n == 0) return;
#if defined(__linux__)
  if (written_ + n > reserved_ && reserved_ < expected_) {
    // A hint only: where the file system cannot reserve, the writes find out for themselves.
    reserved_ = std::min(expected_, std::max({written_ + n, 2 * reserved_, kFirstReservation}));
    // fallocate itself, not posix_fallocate: where the file system has no reservation,
    // posix_fallocate would write a byte into every block of the file first.
    fallocate(fileno(file_), 0, static_cast<off_t>(written_), static_cast<off_t>(reserved_ - written_));
  }
#endif
  if (std::fwrite(data, 1, n, file_) != n) failed_ = true;
  written_ += n;
}

bool FileReplacement::commit() {
  if (file_ != nullptr) {
#if defined(__linux__)
    // Space set aside for bytes that never came would otherwise read as zeros at the end.
    if (!failed_ && reserved_ > written_ &&
        (std::fflush(file_) != 0 || ftruncate(fileno(file_), static_cast<off_t>(written_)) != 0))
      failed_ = true;
#endif
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  if (failed_) return false;
  std::error_code ec;
  // rename replaces an existing file in one step (on Windows too, where the standard library
  // moves with MOVEFILE_REPLACE_EXISTING), so readers see either the old content or the new,
  // never a file cut short.
  fs::rename(PathOf(temporary_), PathOf(target_), ec);
  if (ec) {
    failed_ = true;
    return false;
  }
  temporary_.clear();
  return true;
}

bool WriteWholeFile(const std::string& path, const char* bytes, std::size_t length) {
  FileReplacement file(path);
  file.expect(length);
  file.write(bytes, length);
  return file.commit();
}

Result VerifiedStore::finish(std::string_view expected) {
  // Compared before the file is put in place: bytes that fail their digest never replace the
  // file that stood there, and their temporary file goes with the store.
  if (md5_.hexDigest() != expected) return KRO_E_DIGEST_MISMATCH;
  const bool written = file_.commit();
  // Digesting a file that could not be written finds no file to open.
  if (!written && !FileExists(file_.target())) WriteLine(kDigestCannotOpenLine);
  return written ? KRO_OK : KRO_E_DIGEST_MISMATCH;
}

Result StoreAndVerify(const std::string& path, std::string_view content, std::string_view expected) {
  VerifiedStore store(path);
  store.append(content.data(), content.size());
  return store.finish(expected);
}

}  // namespace kro
