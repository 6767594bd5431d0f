// The controller's flash: a directory that holds the files the controller receives, keeps and
// serves. Names come from the peer, so every name is checked to stay inside the directory
// before anything touches the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encryption/md5.h"

namespace kro::sim {

class FileStore {
 public:
  // Creates the directory when it is missing; throws std::filesystem::filesystem_error when
  // it cannot.
  explicit FileStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // A name is relative, made of "/"-separated components that are neither empty, "." nor
  // "..", and holds no "\", ":" or control character. Components that start with ".kro-sim-"
  // are the store's own working files and are refused too.
  static bool IsValidName(std::string_view name);

  std::optional<std::filesystem::path> resolve(std::string_view name) const;
  bool isFile(std::string_view name) const;
  std::optional<std::string> read(std::string_view name) const;
  std::optional<std::uint64_t> size(std::string_view name) const;
  std::optional<std::string> digest(std::string_view name) const;

  struct Entry {
    std::string name;  // relative, "/"-separated
    std::uint64_t size;
  };
  // Every stored file, sorted by name.
  std::vector<Entry> list() const;

  // A file on its way in: the bytes go to a working file in the store while they arrive, with
  // their digest computed on the fly, and replace the target only when commit() is called. A
  // receipt that is dropped without commit leaves nothing behind.
  class Receipt {
   public:
    Receipt(std::filesystem::path working, std::filesystem::path target);
    ~Receipt();
    Receipt(const Receipt&) = delete;
    Receipt& operator=(const Receipt&) = delete;

    void write(const char* bytes, std::size_t n);
    // The digest text of everything written so far; call once, before commit().
    std::string digest();
    // Moves the file into place; false when any write or the move failed.
    bool commit();

   private:
    std::filesystem::path working_;
    std::filesystem::path target_;
    std::ofstream out_;
    Md5 md5_;
    bool committed_ = false;
  };

  // Null when the name is not valid or the working file cannot be created.
  std::unique_ptr<Receipt> receive(std::string_view name) const;

 private:
  std::filesystem::path root_;
};

}  // namespace kro::sim
