/*
 * Keeps the controller's files below one root directory, with the current project in an area of
 * its own that is searched before the rest. Incoming content goes to a working file first and is
 * renamed to its target on commit, so a broken transfer leaves the old file in place. A whole
 * project is gathered in a draft directory and then swapped with the area. Lookups hold
 * projectMutex_ shared while they pick a path, and the swap holds it exclusively. Decrypted
 * program sources live in a separate directory whose name hosts cannot use.
 */
#include "file_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "wire/fields.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

// IsValidName refuses this prefix in every part of a name, which keeps working files out of both
// requests and listings.
constexpr std::string_view kWorkingPrefix = ".kro-sim-";
// The decrypted copies of encrypted programs; a working name, so never a name a host can give.
constexpr std::string_view kDecryptedDirectory = ".kro-sim-decrypted";
constexpr std::size_t kMaxNameLength = 255;

// Atomic because several connections may ask for working names at once. Starting again from 0 is
// harmless, as the constructor removes what an earlier run left.
std::atomic<unsigned> gWorkingFiles{0};

// Every regular file below `directory`, named relative to `root`, sorted by name. Files whose
// names the store would refuse (its working files among them) are left out.
std::vector<FileStore::Entry> FilesUnder(const std::filesystem::path& root, const std::filesystem::path& directory) {
  std::vector<FileStore::Entry> entries;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(directory, error), end;
  // A directory that is missing or cannot be read ends the loop without an exception; the entries
  // gathered so far are returned.
  for (; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const std::string name = std::filesystem::relative(it->path(), root, ignored).generic_string();
    if (!FileStore::IsValidName(name)) continue;
    const auto bytes = std::filesystem::file_size(it->path(), ignored);
    // The file may have gone since it was found; it is then left out rather than listed with a
    // false size.
    if (ignored) continue;
    entries.push_back(FileStore::Entry{name, bytes});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FileStore::Entry& a, const FileStore::Entry& b) { return a.name < b.name; });
  return entries;
}

// True for a store name inside the project area.
bool InProjectArea(std::string_view name) {
  // A longer name whose first part equals the area must have a slash right after that part.
  // isSecondProjectFile relies on this when it cuts the area off.
  return name.size() > FileStore::kProjectArea.size() && name.substr(0, name.find('/')) == FileStore::kProjectArea;
}

// The regular file at `path`, opened; none for anything else.
std::optional<std::ifstream> OpenFile(const std::filesystem::path& path) {
  std::error_code error;
  // Checked first because some platforms let a stream open a directory and fail only when it is
  // read.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return in;
}

// Hands `use` the rest of `in`, piece by piece; false when reading fails.
template <typename Use>
bool ReadPieces(std::ifstream& in, Use&& use) {
  // The read that meets the end of the file fails but may still have filled part of the buffer, so
  // gcount decides whether there is a piece to hand on. A file of 102400 bytes comes as 65536 and
  // then 36864 bytes.
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) use(buffer, static_cast<std::size_t>(in.gcount()));
  // Reaching the end sets the eof and fail bits, so the bad bit is what tells a real read error.
  return !in.bad();
}

// The rest of `in`; none when reading fails.
std::optional<std::string> ReadAll(std::ifstream& in) {
  std::string content;
  if (!ReadPieces(in, [&](const char* bytes, std::size_t n) { content.append(bytes, n); })) return std::nullopt;
  return content;
}

// The one project file directly in `directory` (its file name); none when there is none or
// more than one.
std::optional<std::string> ProjectFileIn(const std::filesystem::path& directory) {
  // Takes no lock itself: for the project area the caller holds projectMutex_, which must not be
  // locked twice by one thread.
  std::optional<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ignored) || !FileStore::HasExtension(name, FileStore::kProjectExtension)) continue;
    if (found) return std::nullopt;
    found = name;
  }
  return found;
}

// Puts the directory `draft` at `area` in one step; whatever project stood at `area` is left
// at `draft`. A reader of the area finds the old project or the new one, never a mix and
// never none. Called with the project lock held, so no other draft comes in between.
bool ExchangeInto(const std::filesystem::path& draft, const std::filesystem::path& area) {
#if defined(_WIN32)
  // Windows cannot exchange two directories in one step: the old project steps aside first,
  // so a reader may find no project for that moment.
  std::error_code error;
  if (!std::filesystem::exists(area, error)) {
    std::filesystem::rename(draft, area, error);
    return !error;
  }
  // The name still begins with the working prefix, so a copy left here by a crash is removed at
  // the next start.
  std::filesystem::path aside = draft;
  aside += ".old";
  std::filesystem::rename(area, aside, error);
  if (error) return false;
  std::filesystem::rename(draft, area, error);
  if (error) {
    // The new project could not be moved in, so the old one goes back to its place.
    std::filesystem::rename(aside, area, error);
    return false;
  }
  // The new project is in place by now, so a failure here does not undo the exchange.
  std::filesystem::rename(aside, draft, error);
  return true;
#else
  // The exchange needs both directories to exist and to be on one file system; drafts are made
  // directly below the root for that reason.
  if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, area.c_str(), RENAME_EXCHANGE) == 0) return true;
  // No project stored yet: there is nothing to exchange with.
  return errno == ENOENT && ::rename(draft.c_str(), area.c_str()) == 0;
#endif
}

}  // namespace

FileStore::FileStore(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  // canonical fails on a path that does not exist, so the directory is created first.
  root_ = std::filesystem::canonical(root_);
  // Working files and project drafts left by a simulator that was killed are of no use to
  // anyone.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    // The prefix also matches the directory of decrypted copies, so those do not outlive a
    // restart.
    if (entry.path().filename().string().rfind(kWorkingPrefix, 0) == 0) std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Compares the end of the name without regard to case: for ".bas", "Move.BAS" matches. A name no
// longer than the extension itself can match too.
bool FileStore::HasExtension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The gate for names that come from a host: paths are built from a name only after it has passed
// here, so that they stay below the root.
bool FileStore::IsValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Backslash and colon have a meaning in Windows paths, and the bar separates the fields of a
    // command. Bytes above 127 pass, so UTF-8 names work.
    if (u < 32 || u == 127 || c == '\\' || c == ':' || c == '|') return false;
  }
  for (std::string_view part : SplitKeepEmpty(name, '/')) {
    // An empty part stands for a leading, doubled or trailing slash, as in "/a", "a//b" and "a/".
    // With ".." also refused, a name cannot climb out of the root.
    if (part.empty() || part == "." || part == "..") return false;
    if (part.substr(0, kWorkingPrefix.size()) == kWorkingPrefix) return false;
  }
  return true;
}

// The caller holds projectMutex_, so the area cannot be swapped between the test and the use of
// the path. The path returned may have no file behind it. A name that already starts with the area
// is normally not found inside the area and so resolves from the root.
std::optional<std::filesystem::path> FileStore::resolve(std::string_view name) const {
  if (!IsValidName(name)) return std::nullopt;
  const std::filesystem::path relative{std::string(name)};
  std::error_code error;
  std::filesystem::path inProject = root_ / kProjectArea / relative;
  if (std::filesystem::is_regular_file(inProject, error)) return inProject;
  return root_ / relative;
}

// The lock covers finding and opening the file, not reading it, so a long read does not hold up a
// project swap. On POSIX systems an open stream keeps its content even after the swap has deleted
// the file.
std::optional<std::ifstream> FileStore::open(std::string_view name) const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto path = resolve(name);
  if (!path) return std::nullopt;
  return OpenFile(*path);
}

bool FileStore::isFile(std::string_view name) const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto path = resolve(name);
  std::error_code error;
  return path && std::filesystem::is_regular_file(*path, error);
}

std::optional<std::string> FileStore::read(std::string_view name) const {
  auto in = open(name);
  if (!in) return std::nullopt;
  return ReadAll(*in);
}

std::optional<std::uint64_t> FileStore::size(std::string_view name) const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto path = resolve(name);
  std::error_code error;
  if (!path || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  const auto bytes = std::filesystem::file_size(*path, error);
  if (error) return std::nullopt;
  return bytes;
}

// Feeds the file to the digest piece by piece, so a large file is never held in memory as a whole.
std::optional<std::string> FileStore::digest(std::string_view name) const {
  auto in = open(name);
  if (!in) return std::nullopt;
  Md5 md5;
  if (!ReadPieces(*in, [&](const char* bytes, std::size_t n) { md5.update(bytes, n); })) return std::nullopt;
  return md5.hexDigest();
}

// The place counts before the order of the names: for names A and B, with A outside the project
// and B inside, the result is B with index 1. Invalid names are skipped and the indexes still
// refer to the caller's list. The caller holds projectMutex_.
std::optional<std::pair<std::size_t, std::filesystem::path>> FileStore::resolveFirst(
    const std::vector<std::string>& names) const {
  for (const std::filesystem::path& place : {root_ / kProjectArea, root_}) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!IsValidName(names[i])) continue;
      std::filesystem::path path = place / std::filesystem::path(names[i]);
      std::error_code error;
      if (std::filesystem::is_regular_file(path, error)) return std::make_pair(i, std::move(path));
    }
  }
  return std::nullopt;
}

std::optional<FileStore::Found> FileStore::readFirst(const std::vector<std::string>& names) const {
  std::size_t index = 0;
  std::optional<std::ifstream> in;
  {
    std::shared_lock<std::shared_mutex> hold(projectMutex_);
    const auto found = resolveFirst(names);
    if (!found) return std::nullopt;
    index = found->first;
    in = OpenFile(found->second);
  }
  // A file that was found but cannot be opened or read ends the search; later names are not tried
  // in its stead.
  if (!in) return std::nullopt;
  auto content = ReadAll(*in);
  if (!content) return std::nullopt;
  return Found{index, std::move(*content)};
}

std::optional<std::size_t> FileStore::findFirst(const std::vector<std::string>& names) const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto found = resolveFirst(names);
  if (!found) return std::nullopt;
  return found->first;
}

// Project files appear here with the area in front of their names, unlike in hostFiles.
std::vector<FileStore::Entry> FileStore::list() const { return FilesUnder(root_, root_); }

std::vector<FileStore::Entry> FileStore::hostFiles() const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  // The project's first, so that a file outside of the same name finds its place taken.
  std::map<std::string, std::uint64_t> files;
  const std::filesystem::path area = root_ / kProjectArea;
  // Named relative to the area, as a host names them. emplace keeps an entry that is already
  // there, and the map also puts the names in order.
  for (Entry& entry : FilesUnder(area, area)) files.emplace(std::move(entry.name), entry.size);
  for (Entry& entry : FilesUnder(root_, root_)) {
    // Files of the area were listed above under their short names and would otherwise appear
    // twice.
    if (!InProjectArea(entry.name)) files.emplace(std::move(entry.name), entry.size);
  }
  std::vector<Entry> entries;
  for (auto& [name, bytes] : files) entries.push_back(Entry{name, bytes});
  return entries;
}

// out_ opens the member working_, not the parameter, which has been moved from, so working_ has to
// be declared before it. A file that cannot be opened shows up as a failed commit.
FileStore::Receipt::Receipt(std::filesystem::path working, std::filesystem::path target)
    : working_(std::move(working)), target_(std::move(target)), out_(working_, std::ios::binary | std::ios::trunc) {}

FileStore::Receipt::~Receipt() {
  if (committed_) return;
  // Closed before removal because Windows does not normally delete a file that is open.
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(working_, ignored);
}

void FileStore::Receipt::write(const char* bytes, std::size_t n) {
  // The digest covers every byte received even when the disk refuses them, so a damaged transfer
  // can be told from a failed write.
  md5_.update(bytes, n);
  if (out_) out_.write(bytes, static_cast<std::streamsize>(n));
}

std::string FileStore::Receipt::digest() { return md5_.hexDigest(); }

bool FileStore::Receipt::commit() {
  out_.close();
  // Checked after the close, since buffered bytes may reach the disk only then. A stream that
  // never opened or failed in an earlier write is caught here too.
  if (out_.fail()) return false;
  std::error_code error;
  // Directories are made this late so that an abandoned transfer leaves no empty ones behind.
  std::filesystem::create_directories(target_.parent_path(), error);
  if (error) return false;
  // Both paths are below the root, so this is normally a plain rename that replaces an older file
  // in one step. If it fails, the destructor removes the working file.
  std::filesystem::rename(working_, target_, error);
  if (error) return false;
  committed_ = true;
  return true;
}

std::filesystem::path FileStore::workingPath(std::string_view kind) const {
  // For the kind "incoming" and a counter that reaches 7, the name is ".kro-sim-incoming-7".
  return root_ / (std::string(kWorkingPrefix) + std::string(kind) + "-" + FormatInteger(++gWorkingFiles));
}

// The target is settled when the transfer begins, not when it is committed.
std::unique_ptr<FileStore::Receipt> FileStore::receive(std::string_view name) const {
  if (!IsValidName(name)) return nullptr;
  return std::make_unique<Receipt>(workingPath("incoming"), root_ / std::filesystem::path(placement(name)));
}

// While a project is stored, new files join it: "a/b" becomes the area's name followed by "/a/b".
// Without exactly one project file in the area, the name stays as it is.
std::string FileStore::placement(std::string_view name) const {
  if (InProjectArea(name)) return std::string(name);
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  if (!ProjectFileIn(root_ / kProjectArea)) return std::string(name);
  return std::string(kProjectArea) + "/" + std::string(name);
}

bool FileStore::isSecondProjectFile(std::string_view name) const {
  // Called before the lock below is taken, because placement locks the same mutex and one thread
  // must not lock it twice.
  const std::string target = placement(name);
  if (!InProjectArea(target)) return false;
  const std::string_view inArea = std::string_view(target).substr(kProjectArea.size() + 1);
  // Just the top level of the area counts, as in ProjectFileIn; a project file in a subdirectory
  // is no rival.
  if (inArea.find('/') != std::string_view::npos || !HasExtension(inArea, kProjectExtension)) return false;
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto stored = ProjectFileIn(root_ / kProjectArea);
  // The same name means the stored project file is being replaced, which is allowed.
  return stored && *stored != inArea;
}

std::optional<std::filesystem::path> FileStore::decryptedPath(std::string_view file) const {
  if (!IsValidName(file)) return std::nullopt;
  return root_ / kDecryptedDirectory / std::filesystem::path(std::string(file));
}

std::optional<std::filesystem::path> FileStore::decryptedDirectory() const {
  // Made owner-only in the one step that makes it: plain sources never sit where another
  // user of the machine could read them.
  std::filesystem::path directory = root_ / kDecryptedDirectory;
#if defined(_WIN32)
  // (Windows: the directory takes the access rules of the simulator's data directory.)
  if (::_wmkdir(directory.c_str()) != 0 && errno != EEXIST) return std::nullopt;
#else
  // The directory may well be there from an earlier call. The same error also comes up when a
  // plain file has this name, hence the check below.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
#endif
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return std::nullopt;
  return directory;
}

// Writes the encrypted text to a working file, has `decrypt` turn it into a second one, reads that
// back and renames it to its final place. `plain` is set on kDone and left alone otherwise.
// kRefused means the decryptor itself said no; kStoreFailed stands for trouble with names or
// files.
FileStore::Decryption FileStore::putDecrypted(std::string_view file, std::string_view encrypted,
                                              const Decryptor& decrypt, std::string& plain) const {
  const auto target = decryptedPath(file);
  const auto directory = decryptedDirectory();
  if (!target || !directory) return Decryption::kStoreFailed;
  std::error_code ignored;
  // A copy made before is of an earlier source; whatever happens now, it goes.
  std::filesystem::remove(*target, ignored);
  const std::string number = FormatInteger(++gWorkingFiles);
  // Both working files sit inside the decrypted directory, so its access rules cover them and the
  // final rename stays on one file system.
  const std::filesystem::path encryptedFile = *directory / (std::string(kWorkingPrefix) + "encrypted-" + number);
  const std::filesystem::path plainFile = *directory / (std::string(kWorkingPrefix) + "plain-" + number);
  // Removes both files on every way out. After a successful rename the plain one is no longer
  // there, and removing it does nothing. The references are good because both paths are declared
  // earlier and so outlive this object.
  struct Cleanup {
    const std::filesystem::path& a;
    const std::filesystem::path& b;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove(a, ignored);
      std::filesystem::remove(b, ignored);
    }
  } cleanup{encryptedFile, plainFile};
  {
    std::ofstream out(encryptedFile, std::ios::binary | std::ios::trunc);
    out.write(encrypted.data(), static_cast<std::streamsize>(encrypted.size()));
    // The decryptor opens the file by its path, so the content has to be complete on disk before
    // the call.
    out.close();
    if (out.fail()) return Decryption::kStoreFailed;
  }
  if (!decrypt(encryptedFile, plainFile)) return Decryption::kRefused;
  std::error_code error;
  // The decryptor created this file with a mode of its own choosing; it is narrowed to the owner
  // before it gets its final name.
  std::filesystem::permissions(plainFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
  if (error) return Decryption::kStoreFailed;
  std::optional<std::string> content;
  {
    // Closed again before the rename below: Windows renames no file that is open.
    auto in = OpenFile(plainFile);
    if (in) content = ReadAll(*in);
  }
  if (!content) return Decryption::kStoreFailed;
  // The program's name may contain directories, which are repeated below the decrypted directory.
  std::filesystem::create_directories(target->parent_path(), error);
  if (error) return Decryption::kStoreFailed;
  std::filesystem::rename(plainFile, *target, error);
  if (error) return Decryption::kStoreFailed;
  plain = std::move(*content);
  return Decryption::kDone;
}

// A copy that does not exist counts as removed, since remove reports no error for it; an invalid
// name gives false.
bool FileStore::removeDecrypted(std::string_view file) const {
  const auto target = decryptedPath(file);
  if (!target) return false;
  std::error_code error;
  std::filesystem::remove(*target, error);
  return !error;
}

// Takes the directory itself away as well; decryptedDirectory makes it anew when next needed.
void FileStore::removeDecryptedCopies() const {
  std::error_code ignored;
  std::filesystem::remove_all(root_ / kDecryptedDirectory, ignored);
}

FileStore::ProjectDraft::ProjectDraft(const FileStore& store, std::filesystem::path directory)
    : store_(store), directory_(std::move(directory)) {}

FileStore::ProjectDraft::~ProjectDraft() {
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// Names are relative to the draft, which later becomes the area, so placement is not consulted.
// The working file lies in the root, outside the draft, and an unfinished transfer is therefore
// not swapped in with the project.
std::unique_ptr<FileStore::Receipt> FileStore::ProjectDraft::receive(std::string_view name) const {
  if (!IsValidName(name)) return nullptr;
  return std::make_unique<Receipt>(store_.workingPath("incoming"), directory_ / std::filesystem::path(std::string(name)));
}

// If the commit fails, the receipt removes its working file as it goes out of scope.
bool FileStore::ProjectDraft::add(std::string_view name, std::string_view content) const {
  const auto receipt = receive(name);
  if (!receipt) return false;
  receipt->write(content.data(), content.size());
  return receipt->commit();
}

bool FileStore::ProjectDraft::commit() {
  // A draft must hold exactly one project file directly inside it, or the stored project would
  // have none that can be identified. A second commit is refused as well.
  if (committed_ || !ProjectFileIn(directory_)) return false;
  {
    // Waits until every reader is done, a ProjectReading included, so a thread that holds one must
    // not commit a draft.
    std::unique_lock<std::shared_mutex> hold(store_.projectMutex_);
    if (!ExchangeInto(directory_, store_.root_ / kProjectArea)) return false;
  }
  committed_ = true;
  // The project it replaced now stands where the draft was.
  std::error_code ignored;
  // Done after the lock is released, so deleting a large old project does not keep readers
  // waiting.
  std::filesystem::remove_all(directory_, ignored);
  return true;
}

std::unique_ptr<FileStore::ProjectDraft> FileStore::draftProject() const {
  std::filesystem::path directory = workingPath("project");
  std::error_code error;
  // create_directory gives false without an error when the directory already exists; a draft must
  // start out empty, so that is a failure too.
  if (!std::filesystem::create_directory(directory, error) || error) return nullptr;
  return std::make_unique<ProjectDraft>(*this, std::move(directory));
}

std::optional<std::string> FileStore::projectFile() const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  const auto name = ProjectFileIn(root_ / kProjectArea);
  if (!name) return std::nullopt;
  // The area is put in front, so the result can be passed on as a store name.
  return std::string(kProjectArea) + "/" + *name;
}

std::vector<FileStore::Entry> FileStore::projectFiles() const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  // Names are relative to the root and keep the area in front, where hostFiles leaves it out.
  return FilesUnder(root_, root_ / kProjectArea);
}

// The lock moves in with the paths and stays held for the life of the object, so several reads all
// see the same project.
FileStore::ProjectReading::ProjectReading(std::shared_lock<std::shared_mutex> hold, std::filesystem::path area,
                                          std::string fileName)
    : hold_(std::move(hold)), area_(std::move(area)), fileName_(std::move(fileName)) {}

std::optional<std::string> FileStore::ProjectReading::read(std::string_view name) const {
  if (!IsValidName(name)) return std::nullopt;
  // Opened directly rather than through open(), which would lock the mutex a second time in this
  // thread. A file outside the area is not looked for.
  auto in = OpenFile(area_ / std::filesystem::path(std::string(name)));
  if (!in) return std::nullopt;
  return ReadAll(*in);
}

std::optional<FileStore::ProjectReading> FileStore::readProject() const {
  std::shared_lock<std::shared_mutex> hold(projectMutex_);
  auto fileName = ProjectFileIn(root_ / kProjectArea);
  if (!fileName) return std::nullopt;
  // Moving the lock out keeps it held past the return; on the path without a project it is
  // released here.
  return ProjectReading(std::move(hold), root_ / kProjectArea, std::move(*fileName));
}

}  // namespace kro::sim
