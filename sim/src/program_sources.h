// Where a program's source comes from. A program the host names "main" is the file main.bas:
// its plain source, or, when the store holds none, its encrypted source main.enc (written on
// the PC by the host's encryption library), which a compile decrypts with the simulator's key
// into the store's decrypted copy (FileStore::putDecrypted) and compiles from there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "file_store.h"
#include "result_codes.h"

namespace kro::sim {

class ProgramSources {
 public:
  // `key`: the key encrypted sources were sealed with; empty when the simulator has none.
  ProgramSources(const FileStore& store, std::string key);

  // What a compiled image was made from: the plain source, or the encrypted source's bytes. An
  // image is of the present program while its origin has not changed.
  struct Origin {
    bool encrypted = false;
    std::string bytes;
    bool operator==(const Origin& other) const { return encrypted == other.encrypted && bytes == other.bytes; }
    bool operator!=(const Origin& other) const { return !(*this == other); }
  };
  struct Source {
    Origin origin;
    std::string text;  // the plain source
  };

  // The source of `file` ("main.bas") to compile, `program` as the host named it. An encrypted
  // one is decrypted anew, its copy replaced. kNotFound when there is neither source; kNoKey,
  // kCannotDecrypt or kStoreFailed for an encrypted source that yields no plain one, with
  // `problem` the text of its LastError ("main: encrypted source, no key").
  Code forCompile(std::string_view program, const std::string& file, Source& source, std::string& problem) const;
  // The present origin of `file`, read without decrypting; none when there is no source.
  std::optional<Origin> origin(const std::string& file) const;
  // True when `file` has a plain or an encrypted source.
  bool exists(const std::string& file) const;
  // DeleteDcypSource: the decrypted copy of `file` gone (kOk also when there was none).
  Code removeCopy(const std::string& file) const;

  // The encrypted source of a program file: its extension replaced by ".enc" ("main.enc").
  static std::string EncryptedName(std::string_view file);

 private:
  const FileStore& store_;
  const std::string key_;
};

}  // namespace kro::sim
