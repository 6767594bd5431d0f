// Local file access for the transfers: whole files read with their digest, files replaced
// whole, and received content stored and checked against the digest that came with it.
// None of these touches the process locale: the host-thread operations that the locale rule
// covers set it first (LinkState::useUserLocale), and the listener, which stores pushed files
// through them too, never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "files/local_paths.h"
#include "files/md5.h"
#include "base/result_codes.h"
#include "wire/limits.h"

namespace kro {

// `directory` and `name` joined as a path: a separator goes between them unless the directory
// already ends with one; an empty directory gives `name` alone (relative to the current
// directory), an empty name the directory alone. Nothing else about either is changed, so a
// name with subdirectories lands in the matching subdirectory.
std::string JoinPath(std::string_view directory, std::string_view name);

// True when a file or directory of that name exists.
bool FileExists(const std::string& path);

// The entries of one directory, listed once, so that the existence tests of an operation that
// asks about many of its files cost one listing instead of a status call each. exists(path)
// answers as FileExists(path) would: from the listing when `path` is the directory, a
// separator or more, and the name of a file or directory listed in it; from the file system
// for any other path and any name not listed (a name that differs only in case on a system
// that ignores case, a link, a file made since). A name listed counts as there: the listing
// serves one operation, which asks about its files within moments.
//
// open(path) opens a file for reading as ::open would, a file of the directory by its name
// alone, relative to the directory held open, which spares the system looking up the
// directory's own path again for every file.
class DirectoryListing {
 public:
  explicit DirectoryListing(const std::string& directory);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool exists(const std::string& path) const;
#if !defined(_WIN32)
  // A descriptor open for reading, or -1 with errno set.
  int open(const std::string& path) const;
#endif

 private:
  // The name of `path` in the directory; empty when `path` is not one of the directory's files.
  std::string_view nameIn(const std::string& path) const;

  std::string directory_;  // without trailing separators
  std::unordered_set<std::string> names_;
  int descriptor_ = -1;    // the directory, held open
};

// A local file to send: its size and digest are known before any of its bytes go out, and
// the bytes are then read a second time, piece by piece, as they are written. Reading twice
// from the file system's cache costs far less than holding a large file in fresh memory, and
// one small buffer serves both passes.
class FileSource {
 public:
  FileSource() = default;
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens `path` and digests it whole. 0, or KRO_E_FILE_UNREADABLE when the file cannot be
  // opened or read, or is 2 GB or larger.
  Result open(const std::string& path);
  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
  const std::string& digest() const { return digest_; }
  bool finished() const { return sent_ == size_; }

  // The next piece of the size() bytes; empty once all have come out. Exactly size() bytes
  // come out in all, so that the raw bytes always match the header: if the file shrank or
  // failed since it was digested, zeros stand in for what is missing, and the receiver's
  // digest check refuses the file.
  std::string_view next();

 private:
  std::FILE* file_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t sent_ = 0;
  std::string digest_;
  std::unique_ptr<char[]> piece_;
  std::size_t pieceSize_ = 0;
};

// The inline form of a file: all its bytes, "|", its digest text, read and digested in one
// pass. KRO_E_FILE_MISSING when the file does not exist; KRO_E_FILE_UNREADABLE when it cannot
// be opened or read, or is 2 GB or larger (its digest could not be computed). The content must not hold "|" for the
// controller to take the pair apart again, which is the caller's concern.
Result ReadContentWithDigest(const std::string& path, std::string& text);
// The same, appended to `text`, which keeps what it held before; on failure it is as it was.
// A listing of the file's directory, when given, opens it.
Result AppendContentWithDigest(const std::string& path, std::string& text, const DirectoryListing* listing = nullptr);

// Replaces a file whole. The bytes go to a temporary file beside the target, which is renamed
// over the target only once everything has been written: a failed write leaves the old file
// as it was and no temporary file behind. An existing file of the target's name is replaced;
// a directory there is not. Where the system can, the temporary file has no name at all until
// it is complete and is then linked in under the target's name (or, when a file stands
// there, under a temporary name renamed over it): nothing half-written is ever visible, even
// after a crash, and a new file costs no rename. Writes go straight to the system, so they
// are meant for pieces of some size, not for single bytes.
class FileReplacement {
 public:
  explicit FileReplacement(std::string target);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The content is expected to reach `total` bytes: space is set aside for it on the disk
  // as the bytes come, ahead of them, which makes the writes a third cheaper on ext4. A size
  // announced by the controller is a claim, so the space set aside never exceeds about twice
  // what has arrived (at least 1 MiB), nor `total`.
  void expect(std::uint64_t total) { expected_ = total; }

  // Appends bytes to the new content. Once a write has failed, the rest are dropped.
  void write(const char* data, std::size_t n);
  // Puts the new content in place of the target. True when the target now holds exactly the
  // bytes written; false when any step failed (the target is then unchanged).
  bool commit();

  const std::string& target() const { return target_; }

 private:
  // Puts the written file under the target's name; false when that failed.
  bool putInPlace();

  std::string target_;
  std::string temporary_;  // the named temporary file, while there is one
#if defined(_WIN32)
  std::FILE* file_ = nullptr;
#else
  int file_ = -1;
  bool unnamed_ = false;  // the file has no name yet (see the constructor)
#endif
  bool failed_ = false;
  std::uint64_t expected_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t reserved_ = 0;
};

// Writes `length` bytes (0 gives an empty file) as `path`, replacing it whole. True on success;
// on failure the old file, if any, is left as it was.
bool WriteWholeFile(const std::string& path, const char* bytes, std::size_t length);

// Received content stored as a file and checked against its digest text. The bytes are
// digested as they are written to a temporary file, so the file is never read back, and they
// take the target's place only when their digest matches; a file that could not be written
// counts as a mismatch. Unlike a digest of the stored file, which refuses files of
// 2 GB or more, this accepts whatever size arrives: a received file of 2 GB up to 4 GB is
// checked like any other.
//
// Content that arrives in pieces can go straight into the store's own piece buffer (piece(),
// then filled()), so nothing is copied on the way. Every byte is written and digested on the
// caller's thread as it comes: the library starts no thread for a transfer.
class VerifiedStore {
 public:
  explicit VerifiedStore(std::string path, std::uint64_t expectedSize = 0) : file_(std::move(path)) {
    file_.expect(expectedSize);
  }

  // Bytes appended from the caller's buffer: written, and digested.
  void append(const char* data, std::size_t n) {
    file_.write(data, n);
    md5_.update(data, n);
  }

  // Room for the next `n` bytes of content (at most kStorePiece), valid until filled().
  char* piece(std::size_t n);
  // The `n` bytes now in the piece are content: they are written, and digested.
  void filled(std::size_t n) { append(piece_.get(), n); }

  // Compares, then puts the file in place: 0 when the content's digest text equals `expected`
  // exactly (lower case, as digest texts are) and the file replaced the target,
  // KRO_E_DIGEST_MISMATCH otherwise. After a mismatch the target is as it was, and the
  // temporary file is removed when the store goes.
  Result finish(std::string_view expected);

  static constexpr std::size_t kStorePiece = 256 * 1024;

 private:
  FileReplacement file_;
  Md5 md5_;
  std::unique_ptr<char[]> piece_;  // made on the first piece() call
};

// `content` checked against `expected` and, when it matches, written as `path`, replacing it
// whole. A mismatch, or a write that fails (a mismatch too), leaves the old file as it was.
Result StoreAndVerify(const std::string& path, std::string_view content, std::string_view expected);

}  // namespace kro
