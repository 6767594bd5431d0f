#include "files/local_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#else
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

// Temporary names tried for one file before it counts as unwritable: a name is taken only by
// another writer that happened on the same sequence (a forked process).
constexpr int kTemporaryAttempts = 16;

// Bits for a temporary name: a start drawn once per process, then a counter through a mixing
// function (splitmix64's), so that a name costs no system call; a random device drawn for
// every file cost more than writing a small one.
std::uint64_t TemporaryBits() {
  static const std::uint64_t start = [] {
    std::random_device random;
    return (std::uint64_t{random()} << 32) | random();
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = start + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// A name for the temporary file beside `target`: twelve hexadecimal digits that differ from
// file to file and from process to process, and the exclusive open refuses a name that is
// taken all the same. It does not grow with the target's own name, so a target whose name is
// as long as the file system allows can still be replaced.
std::string TemporaryBeside(const std::string& target) {
  std::string name = ".kro~000000000000.tmp";
  std::uint64_t bits = TemporaryBits();
  for (std::size_t i = 5; i < 17; ++i, bits >>= 4) name[i] = "0123456789abcdef"[bits & 15];
  return TextOf(PathOf(target).parent_path() / name);
}

// A new file to write, opened only if no file of that name exists, so that nothing that
// happens to stand under a temporary name is ever written into. errno is EEXIST when a file
// stands there.
#if defined(_WIN32)
std::FILE* CreateNew(const std::string& path) {
  // The system's C runtime knows no "x" mode; _O_EXCL is the same rule. The narrow name is
  // read in the same code page as fopen reads it.
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}
constexpr std::FILE* kNoFile = nullptr;
#else
int CreateNew(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
constexpr int kNoFile = -1;
#endif

#if defined(__linux__) && defined(O_TMPFILE)
// An unnamed file is linked in through its entry under /proc/self/fd (linking the descriptor
// itself takes a privilege); without /proc, named temporary files serve.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
#endif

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

std::string_view WithoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && IsPathSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

DirectoryListing::DirectoryListing(const std::string& directory)
    : directory_(WithoutTrailingSeparators(directory)) {
#if !defined(_WIN32)
  descriptor_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor_ < 0) return;
  // The listing reads through a descriptor of its own, which closedir closes.
  const int reading = ::dup(descriptor_);
  DIR* listing = reading < 0 ? nullptr : ::fdopendir(reading);
  if (listing == nullptr) {
    if (reading >= 0) ::close(reading);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    // Only what the listing shows to be there itself: a link may lead nowhere, and an entry
    // of unknown type is asked about when it is needed.
    if (entry->d_type == DT_REG || entry->d_type == DT_DIR) names_.emplace(entry->d_name);
  }
  ::closedir(listing);
#endif
}

DirectoryListing::~DirectoryListing() {
#if !defined(_WIN32)
  if (descriptor_ >= 0) ::close(descriptor_);
#endif
}

std::string_view DirectoryListing::nameIn(const std::string& path) const {
  const std::string_view whole(path);
  std::size_t cut = whole.size();
  while (cut > 0 && !IsPathSeparator(whole[cut - 1])) --cut;
  const std::string_view name = whole.substr(cut);
  if (cut == 0 || name.empty() || name == "." || name == ".." ||
      WithoutTrailingSeparators(whole.substr(0, cut)) != directory_)
    return {};
  return name;
}

bool DirectoryListing::exists(const std::string& path) const {
  const std::string_view name = nameIn(path);
  if (!name.empty() && names_.count(std::string(name)) != 0) return true;
  return FileExists(path);
}

#if !defined(_WIN32)
int DirectoryListing::open(const std::string& path) const {
  const std::string_view name = nameIn(path);
  if (descriptor_ < 0 || name.empty()) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return ::openat(descriptor_, std::string(name).c_str(), O_RDONLY | O_CLOEXEC);
}
#endif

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
  text.clear();
  return AppendContentWithDigest(path, text);
}

Result AppendContentWithDigest(const std::string& path, std::string& text, const DirectoryListing* listing) {
  // Opened first and asked about only when it would not open: a file that opens exists, and
  // a project's files then cost no status call of their own. Room for the inline form's "|"
  // and digest as well, so that appending them copies nothing.
  const std::size_t before = text.size();
  FileReadResult read;
#if !defined(_WIN32)
  if (listing != nullptr) {
    const int fd = listing->open(path);
    if (fd >= 0) read = ReadDescriptorInto(fd, text, 33);
  } else {
    read = ReadFileAtInto(path, text, 33);
  }
#else
  (void)listing;
  read = ReadFileAtInto(path, text, 33);
#endif
  if (read.outcome != FileReadOutcome::kRead) text.resize(before);
  if (read.outcome == FileReadOutcome::kCannotOpen) return FileExists(path) ? KRO_E_FILE_UNREADABLE : KRO_E_FILE_MISSING;
  // A file that cannot be opened fails before any digest is attempted, so only the 2 GB
  // refusal writes the digest's line.
  if (read.outcome == FileReadOutcome::kTooLarge) WriteLine(kDigestTooLargeLine);
  if (read.outcome != FileReadOutcome::kRead) return KRO_E_FILE_UNREADABLE;
  text.push_back('|');
  text.append(read.digest);
  return KRO_OK;
}

FileReplacement::FileReplacement(std::string target) : target_(std::move(target)) {
#if defined(__linux__) && defined(O_TMPFILE)
  if (CanLinkUnnamed()) {
    std::string directory = TextOf(PathOf(target_).parent_path());
    if (directory.empty()) directory = ".";
    file_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = file_ != kNoFile;
    // Not every file system knows unnamed files; a named temporary file serves there.
    if (unnamed_) return;
  }
#endif
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temporary_ = TemporaryBeside(target_);
    file_ = CreateNew(temporary_);
    if (file_ != kNoFile || errno != EEXIST) break;
  }
  if (file_ == kNoFile) {
    failed_ = true;
    temporary_.clear();
  }
}

FileReplacement::~FileReplacement() {
#if defined(_WIN32)
  if (file_ != nullptr) std::fclose(file_);
#else
  if (file_ >= 0) ::close(file_);
#endif
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(PathOf(temporary_), ignored);
  }
}

void FileReplacement::write(const char* data, std::size_t n) {
  if (failed_ || n == 0) return;
#if defined(__linux__)
  // Content that comes in one write whole gains nothing from space set aside before it.
  const bool whole = written_ == 0 && n >= expected_;
  if (!whole && written_ + n > reserved_ && reserved_ < expected_) {
    // A hint only: where the file system cannot reserve, the writes find out for themselves.
    reserved_ = std::min(expected_, std::max({written_ + n, 2 * reserved_, kFirstReservation}));
    // fallocate itself, not posix_fallocate: where the file system has no reservation,
    // posix_fallocate would write a byte into every block of the file first.
    fallocate(file_, 0, static_cast<off_t>(written_), static_cast<off_t>(reserved_ - written_));
  }
#endif
  written_ += n;
#if defined(_WIN32)
  if (std::fwrite(data, 1, n, file_) != n) failed_ = true;
#else
  while (n > 0) {
    const ssize_t put = ::write(file_, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      return;
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
#endif
}

bool FileReplacement::commit() {
#if defined(_WIN32)
  if (file_ != nullptr) {
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_ && putInPlace();
#else
  if (file_ < 0) return false;
#if defined(__linux__)
  // Space set aside for bytes that never came would otherwise read as zeros at the end.
  if (!failed_ && reserved_ > written_ && ftruncate(file_, static_cast<off_t>(written_)) != 0) failed_ = true;
#endif
  // An unnamed file is linked in while it is open: closed, it would be gone.
  bool placed = false;
  if (!failed_ && unnamed_) placed = putInPlace();
  if (::close(file_) != 0) failed_ = true;
  file_ = -1;
  if (failed_ || unnamed_) return placed && !failed_;
  return putInPlace();
#endif
}

bool FileReplacement::putInPlace() {
#if defined(__linux__) && defined(O_TMPFILE)
  if (unnamed_) {
    const std::string self = DescriptorPath(file_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      failed_ = true;
      return false;
    }
    // A file stands under the target's name: the new one takes a temporary name beside it
    // and is renamed over it as below.
    for (int attempt = 0;; ++attempt) {
      temporary_ = TemporaryBeside(target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt + 1 == kTemporaryAttempts) {
        temporary_.clear();
        failed_ = true;
        return false;
      }
    }
  }
#endif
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

char* VerifiedStore::piece(std::size_t n) {
  (void)n;
  if (!piece_) piece_.reset(new char[kStorePiece]);
  return piece_.get();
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
