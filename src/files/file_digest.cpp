#include "files/file_digest.h"

#include <algorithm>
#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/md5.h"
#include "base/diagnostics.h"

namespace kro {

namespace {

// Large enough that each read costs little next to the digest, small enough that a piece is
// still in the cache when it is digested or kept.
constexpr std::size_t kReadPiece = 256 * 1024;

}  // namespace

const char* DigestFailureLine(FileReadOutcome outcome) {
  switch (outcome) {
    case FileReadOutcome::kRead:
      return nullptr;
    case FileReadOutcome::kTooLarge:
      return kDigestTooLargeLine;
    case FileReadOutcome::kCannotOpen:
    case FileReadOutcome::kReadFailed:
      break;
  }
  return kDigestCannotOpenLine;
}

std::int64_t SizeOfOpenFile(std::FILE* file) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t size = _ftelli64(file);
  if (_fseeki64(file, 0, SEEK_SET) != 0) return -1;
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const std::int64_t size = static_cast<std::int64_t>(ftello(file));
  if (fseeko(file, 0, SEEK_SET) != 0) return -1;
#endif
  return size;
}

namespace {

// Reads `file` (sized `sized` a moment ago) to its end, digesting every byte: into the end of
// `*whole` when it is given, else through one piece buffer handed to `keep`.
FileReadResult ReadSized(std::FILE* file, std::int64_t sized, std::string* whole, const FilePieceSink& keep) {
  FileReadResult result;
  std::unique_ptr<char[]> buffer;
  if (whole == nullptr) buffer.reset(new char[kReadPiece]);
  Md5 md5;
  std::int64_t done = 0;
  for (;;) {
    // Whole pieces are asked for whatever the size said, so that the read ends where the file
    // ends now, not where it ended when it was sized; a file read whole asks for one byte
    // more than its size first, which finds its end in the same read.
    std::size_t want = kReadPiece;
    char* piece = buffer.get();
    if (whole != nullptr) {
      if (done < sized) want = static_cast<std::size_t>(std::min<std::int64_t>(sized - done + 1, kReadPiece));
      const std::size_t at = whole->size();
      whole->resize(at + want);
      piece = whole->data() + at;
    }
    const std::size_t got = std::fread(piece, 1, want, file);
    if (whole != nullptr) whole->resize(whole->size() - (want - got));
    done += static_cast<std::int64_t>(got);
    if (done > kLargestFileSize) {
      result.outcome = FileReadOutcome::kTooLarge;
      return result;
    }
    md5.update(piece, got);
    if (keep && got > 0) keep(piece, got);
    if (got < want) break;
  }
  // A part of a file would give a digest that no receiver could match.
  if (std::ferror(file)) {
    result.outcome = FileReadOutcome::kReadFailed;
    return result;
  }
  result.outcome = FileReadOutcome::kRead;
  result.size = done;
  result.digest = md5.hexDigest();
  return result;
}

// The size of an open file for reading, or the outcome that refuses it.
std::int64_t SizeForReading(std::FILE* file, FileReadResult& refusal) {
  const std::int64_t sized = SizeOfOpenFile(file);
  if (sized > kLargestFileSize) refusal.outcome = FileReadOutcome::kTooLarge;
  return sized < 0 || sized > kLargestFileSize ? -1 : sized;
}

}  // namespace

FileReadResult ReadOpenFile(std::FILE* file, const FilePieceSink& keep) {
  FileReadResult refusal;
  const std::int64_t sized = SizeForReading(file, refusal);
  if (sized < 0) return refusal;
  return ReadSized(file, sized, nullptr, keep);
}

FileReadResult ReadOpenFileInto(std::FILE* file, std::string& whole, std::size_t spare) {
  FileReadResult refusal;
  const std::int64_t sized = SizeForReading(file, refusal);
  if (sized < 0) return refusal;
  whole.reserve(whole.size() + static_cast<std::size_t>(sized) + spare);
  return ReadSized(file, sized, &whole, nullptr);
}

FileReadResult ReadFileAtInto(const std::string& path, std::string& whole, std::size_t spare) {
#if defined(_WIN32)
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  return ReadOpenFileInto(file.get(), whole, spare);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  return ReadDescriptorInto(fd, whole, spare);
#endif
}

#if !defined(_WIN32)
FileReadResult ReadDescriptorInto(int fd, std::string& whole, std::size_t spare) {
  FileReadResult result;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return result;
  // What is not a regular file is sized as a stream would size it, by seeking, which refuses
  // what cannot seek; its size says little, and it is read until a read finds nothing.
  const bool regular = S_ISREG(status.st_mode);
  std::int64_t sized = static_cast<std::int64_t>(status.st_size);
  if (!regular) {
    sized = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END));
    if (sized < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return result;
  }
  if (sized > kLargestFileSize) {
    result.outcome = FileReadOutcome::kTooLarge;
    return result;
  }
  const std::size_t start = whole.size();
  whole.reserve(start + static_cast<std::size_t>(sized) + spare);
  Md5 md5;
  std::int64_t done = 0;
  for (;;) {
    // As ReadSized: one byte more than the size first, so that a file that has not changed
    // ends in the read that takes its last byte.
    std::size_t want = kReadPiece;
    if (done < sized) want = static_cast<std::size_t>(std::min<std::int64_t>(sized - done + 1, kReadPiece));
    const std::size_t at = whole.size();
    whole.resize(at + want);
    ssize_t got = ::read(fd, whole.data() + at, want);
    while (got < 0 && errno == EINTR) got = ::read(fd, whole.data() + at, want);
    whole.resize(at + static_cast<std::size_t>(got < 0 ? 0 : got));
    if (got < 0) {
      whole.resize(start);
      result.outcome = FileReadOutcome::kReadFailed;
      return result;
    }
    done += got;
    if (done > kLargestFileSize) {
      whole.resize(start);
      result.outcome = FileReadOutcome::kTooLarge;
      return result;
    }
    md5.update(whole.data() + at, static_cast<std::size_t>(got));
    // A regular file that gave exactly the bytes it was sized at, short of the byte more, is
    // at its end; anything else is read until a read finds nothing.
    if (got == 0 || (regular && done == sized && static_cast<std::size_t>(got) < want)) break;
  }
  result.outcome = FileReadOutcome::kRead;
  result.size = done;
  result.digest = md5.hexDigest();
  return result;
}
#endif

FileReadResult ReadFileAt(const std::string& path, const FilePieceSink& keep) {
  const FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  return ReadOpenFile(file.get(), keep);
}

bool FileDigest(const char* path, char out[33]) {
  std::string name(path);
  if (!name.empty() && name.front() == '"') {
    // Enclosing quotes, as a path pasted from a shell or a dialog may carry. A lone quote
    // leaves an empty name, which then fails to open.
    name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
  }
  const FileReadResult read = ReadFileAt(name);
  if (read.outcome != FileReadOutcome::kRead) {
    WriteLine(DigestFailureLine(read.outcome));
    return false;
  }
  read.digest.copy(out, 32);
  out[32] = '\0';
  return true;
}

}  // namespace kro
