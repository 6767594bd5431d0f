#include "encryption/file_digest.h"

#include "encryption/md5.h"
#include "link/diagnostics.h"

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

FileReadResult ReadOpenFile(std::FILE* file, const FilePieceSink& keep) {
  FileReadResult result;
  const std::int64_t sized = SizeOfOpenFile(file);
  if (sized < 0) return result;
  if (sized > kLargestFileSize) {
    result.outcome = FileReadOutcome::kTooLarge;
    return result;
  }

  // Whole pieces are asked for whatever the size said, so that the read ends where the file
  // ends now, not where it ended when it was sized.
  const std::unique_ptr<char[]> piece(new char[kReadPiece]);
  Md5 md5;
  std::int64_t done = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.get(), 1, kReadPiece, file);
    done += static_cast<std::int64_t>(got);
    if (done > kLargestFileSize) {
      result.outcome = FileReadOutcome::kTooLarge;
      return result;
    }
    md5.update(piece.get(), got);
    if (keep && got > 0) keep(piece.get(), got);
    if (got < kReadPiece) break;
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
