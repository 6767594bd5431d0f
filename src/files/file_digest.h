// The one way a file on the PC's disk is read for a transfer or a digest: sized, read from
// start to end in pieces, and digested on the way.
//
// A file may change while it is read (a log still being written, a pseudo-file whose size
// says nothing). Every reader here treats that the same way: the file is sized first, and one
// of 2 GB or more is refused before any byte is read; then it is read to its end as it stands
// at that moment, and the bytes read are what counts. The size reported is the number of
// bytes read and the digest covers exactly those bytes, so a size and a digest always
// describe the same content. A file that grows past the limit while it is read is refused as
// too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "wire/limits.h"

namespace kro {

// The two lines a file digest writes to standard output when it cannot be computed.
inline constexpr char kDigestCannotOpenLine[] = "Can not open this file!";
inline constexpr char kDigestTooLargeLine[] = "Sorry! Can not calculate files which larger than 2 GB!";

enum class FileReadOutcome : std::uint8_t {
  kRead,        // read to its end and digested
  kCannotOpen,  // could not be opened, or not sized
  kTooLarge,    // 2 GB or more, when sized or by the end of the read
  kReadFailed,  // a read failed part-way (a directory, a failing device)
};

struct FileReadResult {
  FileReadOutcome outcome = FileReadOutcome::kCannotOpen;
  std::int64_t size = 0;  // bytes read, when read
  std::string digest;     // their digest text, when read
};

// The diagnostic line a digest writes for `outcome`: the cannot-open line for a file that
// could not be opened or read, the 2 GB line for one too large; null for kRead.
const char* DigestFailureLine(FileReadOutcome outcome);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The size of an open file by seeking to its end and back to its start; -1 when it cannot be
// found. The 64-bit seek tells a file of 2 GB or more from one that is merely unseekable.
std::int64_t SizeOfOpenFile(std::FILE* file);

// Takes each piece of a file as it is read, in order.
using FilePieceSink = std::function<void(const char* bytes, std::size_t n)>;

// Reads the open `file` from its start to its end as described above, digesting every byte
// and handing each piece to `keep` when it is set. Writes no line. The file is left at its
// end.
FileReadResult ReadOpenFile(std::FILE* file, const FilePieceSink& keep = nullptr);

// The same, the bytes appended to `whole`, which is given room for the file and `spare` bytes
// more once the file is sized, so that a small file costs one read and no copy.
FileReadResult ReadOpenFileInto(std::FILE* file, std::string& whole, std::size_t spare = 0);

// Opens `path` and reads it with ReadOpenFileInto. Where the system allows, a small file costs
// four system calls (open, its status, one read, close) and no stream. kCannotOpen when it
// cannot be opened or sized.
FileReadResult ReadFileAtInto(const std::string& path, std::string& whole, std::size_t spare = 0);

#if !defined(_WIN32)
// The same for a file opened for reading as the descriptor `fd`, which it closes.
FileReadResult ReadDescriptorInto(int fd, std::string& whole, std::size_t spare = 0);
#endif

// Opens `path` in binary mode and reads it with ReadOpenFile.
FileReadResult ReadFileAt(const std::string& path, const FilePieceSink& keep = nullptr);

// Digest of the file at `path`. A path that begins with a double quote is taken to be
// enclosed in quotes: its first and last characters are dropped.
// On success writes the 32 digits and a NUL into `out` and returns true. Otherwise writes the
// outcome's line to standard output (DigestFailureLine), returns false and leaves `out`
// untouched.
bool FileDigest(const char* path, char out[33]);

}  // namespace kro
