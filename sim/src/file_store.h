// The controller's flash: a directory that holds the files the controller receives, keeps and
// serves. Names come from the peer, so every name is checked to stay inside the directory
// before anything touches the disk. Files are replaced whole (a working file renamed over the
// target), and the stored project as a whole (a working directory exchanged with the project
// area), so a reader never sees half of either. The one lock is the project lock, a leaf
// that keeps a lookup, a listing or a reading of the project from straddling a replacement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/md5.h"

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
  // True when `name` ends in `extension` (".bas"), in any case.
  static bool HasExtension(std::string_view name, std::string_view extension);

  // ---- Names as a host gives them ----
  // The controller works in its stored project: a host names a file of the project by its
  // name in the project ("main.bas" for project/main.bas), and reads, programs included, look
  // there first and then at the top of the store. A name that starts at the project area
  // ("project/main.bas") is the store name and reaches the area directly. Each read resolves
  // and opens its file under the project lock, so it finds the old project or the new one,
  // never neither.
  bool isFile(std::string_view name) const;
  std::optional<std::string> read(std::string_view name) const;
  std::optional<std::uint64_t> size(std::string_view name) const;
  std::optional<std::string> digest(std::string_view name) const;

  // The first of `names` a host's lookup finds: each name in the project area, then each at
  // the top of the store, all in one look at one project. A program with a plain and an
  // encrypted source ("main.bas", "main.enc") is the project's, whichever of the two it has.
  // Names that are not valid are passed over.
  struct Found {
    std::size_t index;    // into `names`
    std::string content;  // the file's bytes
  };
  std::optional<Found> readFirst(const std::vector<std::string>& names) const;
  // The index of the first of `names` found as readFirst() finds it, without reading it.
  std::optional<std::size_t> findFirst(const std::vector<std::string>& names) const;

  struct Entry {
    std::string name;  // relative, "/"-separated
    std::uint64_t size;
  };
  // Every stored file by its store name, sorted by name.
  std::vector<Entry> list() const;
  // Every file by the name a host reads it under, sorted and each name once: the stored
  // project's files by their names in the project, and the files outside the project area,
  // but for those a project file of the same name hides.
  std::vector<Entry> hostFiles() const;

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

  // A single file sent under `name` (DownFile), to be stored at placement(name). Null when the
  // name is not valid or the working file cannot be created.
  std::unique_ptr<Receipt> receive(std::string_view name) const;
  // The store name of a single file sent under `name`: while a project is stored it goes into
  // the project ("project/main.bas"), so that a program the host sends on its own updates the
  // project that lists it; otherwise, and for a name that already starts at the area, the
  // name itself.
  std::string placement(std::string_view name) const;
  // True when a single file sent under `name` would be a second project file in the project
  // area, beside the stored project's own: the area holds one project.
  bool isSecondProjectFile(std::string_view name) const;

  // ---- Decrypted copies ----
  // The plain source of an encrypted program is kept, by the program's file name ("main.bas",
  // "lib/x.bas"), in the store's own working directory .kro-sim-decrypted/ (owner only, like
  // every working file out of every listing, of the project and of every lookup by a host's
  // name) until it is removed or the simulator stops.
  //
  // `decrypt` writes the plain form of the file at `encrypted` as `plain`, true on success.
  using Decryptor = std::function<bool(const std::filesystem::path& encrypted, const std::filesystem::path& plain)>;
  enum class Decryption { kDone, kRefused, kStoreFailed };
  // Puts the bytes `encrypted` in a working file, has `decrypt` write their plain form beside
  // it and makes that, read into `plain`, the copy of `file`. kRefused when `decrypt` fails,
  // kStoreFailed when the store cannot be written or read; either way no copy of `file` is
  // left, not even an earlier one.
  Decryption putDecrypted(std::string_view file, std::string_view encrypted, const Decryptor& decrypt,
                          std::string& plain) const;
  // Removes the copy of `file`; true also when there is none, false when it cannot be removed.
  bool removeDecrypted(std::string_view file) const;
  // Removes every copy, for a simulator that stops (one that starts finds none either).
  void removeDecryptedCopies() const;

  // ---- The project ----
  // The stored project is the directory kProjectArea at the top of the store: its project
  // file NAME.kroprj directly inside, and the files the project holds (program sources,
  // libraries, headers, encrypted sources) under their names relative to the area. A project
  // is built in a draft, a working directory, and then exchanged with the area in one rename
  // (renameat2 RENAME_EXCHANGE, so the store must be on a file system that has it: ext4, xfs,
  // btrfs, tmpfs, overlayfs); a single file sent while a project is stored replaces its file
  // in the area (placement()).
  static constexpr std::string_view kProjectArea = "project";
  static constexpr std::string_view kProjectExtension = ".kroprj";

  class ProjectDraft {
   public:
    ProjectDraft(const FileStore& store, std::filesystem::path directory);
    ~ProjectDraft();
    ProjectDraft(const ProjectDraft&) = delete;
    ProjectDraft& operator=(const ProjectDraft&) = delete;

    // A file of the project, named relative to the project ("main.bas", "lib/util.bas"),
    // received like any other file; it is in the draft once its receipt is committed, which
    // must be before the draft is. Null for a name IsValidName refuses.
    std::unique_ptr<Receipt> receive(std::string_view name) const;
    // A whole file at once; false for a refused name or a failed write.
    bool add(std::string_view name, std::string_view content) const;
    // Puts the draft in the place of the stored project: afterwards the area holds exactly
    // the draft's files. False, with the stored project as it was, when the draft does not
    // hold exactly one project file at its top or the exchange fails. Once only.
    bool commit();

   private:
    const FileStore& store_;
    std::filesystem::path directory_;
    bool committed_ = false;
  };

  // An empty draft; null when its working directory cannot be made. A draft dropped without
  // commit leaves nothing behind.
  std::unique_ptr<ProjectDraft> draftProject() const;
  // The store name of the stored project's file ("project/demo.kroprj"); none when no
  // project is stored (or the area has been made to hold more than one project file).
  std::optional<std::string> projectFile() const;
  // Every file of the stored project under its store name ("project/main.bas"), sorted by
  // name; empty when none is stored. All of one project, never some of two.
  std::vector<Entry> projectFiles() const;

  // The stored project held still: while one lives, no draft can replace the project (a
  // commit waits for it), so everything read through it is of one project. Its holder makes
  // no other call of the store meanwhile, and keeps it no longer than its reads take.
  class ProjectReading {
   public:
    ProjectReading(std::shared_lock<std::shared_mutex> hold, std::filesystem::path area, std::string fileName);
    // The project file's name in the project ("demo.kroprj").
    const std::string& fileName() const { return fileName_; }
    // A file of the project by its name in the project; none when the project has no such
    // file or the name is not valid.
    std::optional<std::string> read(std::string_view name) const;

   private:
    std::shared_lock<std::shared_mutex> hold_;
    std::filesystem::path area_;
    std::string fileName_;
  };
  // None when no project is stored.
  std::optional<ProjectReading> readProject() const;

 private:
  // The file a host's name stands for (see isFile()); call with the project lock held.
  std::optional<std::filesystem::path> resolve(std::string_view name) const;
  // The file a host's name stands for, opened: once open it stays that file, whatever
  // replaces the project afterwards.
  std::optional<std::ifstream> open(std::string_view name) const;
  std::filesystem::path workingPath(std::string_view kind) const;
  // The first of `names` that is a file, as readFirst() finds it; call with the project lock
  // held.
  std::optional<std::pair<std::size_t, std::filesystem::path>> resolveFirst(
      const std::vector<std::string>& names) const;
  // The place of the copy of `file`; none for a name that is not valid.
  std::optional<std::filesystem::path> decryptedPath(std::string_view file) const;
  // The directory of the copies, created owner-only when missing; none when it cannot be.
  std::optional<std::filesystem::path> decryptedDirectory() const;

  std::filesystem::path root_;
  // Held shared to look at the project area, exclusively to exchange it.
  mutable std::shared_mutex projectMutex_;
};

}  // namespace kro::sim
