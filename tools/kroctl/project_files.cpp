/*
 * Places a project on the local disk and describes the files in its directory. ListFiles() walks
 * the tree and has Describe() read each file for its size and digest. A list taken before a
 * transfer serves ChangeOf() as the base for judging each file found afterwards, and FileLine()
 * puts the outcome into words.
 */
#include "project_files.h"

#include <algorithm>
#include <filesystem>

#include "arguments.h"
#include "files/file_digest.h"
#include "project/project_file.h"
#include "session.h"

namespace kro::cli {

namespace fs = std::filesystem;

namespace {

// Sized and digested as the library reads a file it sends.
LocalFile Describe(const fs::path& path, std::string name) {
  // Size and digest come from the same read, so they describe the same content. The whole file is
  // read for each description.
  const FileReadResult read = ReadFileAt(TextOf(path));
  if (read.outcome != FileReadOutcome::kRead) throw ToolError("cannot read " + path.string());
  LocalFile file;
  file.name = std::move(name);
  file.size = static_cast<std::uint64_t>(read.size);
  file.md5 = read.digest;
  return file;
}

}  // namespace

LocalFile DescribeFile(const std::string& path, std::string name) { return Describe(PathOf(path), std::move(name)); }

ProjectLocation LocateProject(std::string_view directory, std::string_view name) {
  if (directory.empty()) throw UsageError("DIR must not be empty");
  if (name.empty()) throw UsageError("NAME must not be empty");
  // Only the last component is tested here, so a NAME such as "../demo" passes while "demo/.." is
  // refused.
  const std::string last = LastComponent(name);
  if (last == "." || last == "..")
    throw UsageError("NAME must end in the project's name, not '" + std::string(name) + "'");
  ProjectLocation location;
  location.directory = directory;
  location.name = name;
  location.path = ProjectPath(location.directory, location.name);
  location.shown = location.directory;
  // "projects" and "projects/" both give "projects/demo". back() needs a non-empty string, which
  // the check of DIR above ensures.
  if (!IsPathSeparator(location.shown.back())) location.shown += '/';
  location.shown += location.name;
  location.fileName = ProjectFileName(last);
  return location;
}

std::vector<LocalFile> ListFiles(const std::string& directory) {
  std::vector<LocalFile> files;
  std::error_code error;
  const fs::path root = PathOf(directory);
  // A missing directory gives an empty list, not an error, so after a first transfer ChangeOf()
  // finds each file new.
  if (!fs::is_directory(root, error)) return files;
  fs::recursive_directory_iterator it(root, error), end;
  if (error) throw ToolError("cannot list " + directory + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) throw ToolError("cannot list " + directory + ": " + error.message());
    // Directories are skipped as entries, but the iterator still descends into them. A link to a
    // regular file counts as a file; a link to a directory is not followed.
    if (!it->is_regular_file(error)) continue;
    // The name is worked out from the two paths alone: "p/demo/sub/a.bas" under "p/demo" becomes
    // "sub/a.bas", with "/" on Windows too.
    files.push_back(Describe(it->path(), TextOf(it->path().lexically_relative(root).generic_string())));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // done. Without this check a partial list would pass for a complete one.
  if (error) throw ToolError("cannot list " + directory + ": " + error.message());
  // Directory order is unspecified; sorting makes the output repeatable.
  std::sort(files.begin(), files.end(), [](const LocalFile& a, const LocalFile& b) { return a.name < b.name; });
  return files;
}

// Files are matched by exact name. A file of 120 bytes rewritten with 120 other bytes is still
// seen as changed, through its digest. Files present only in `before` are not reported by this
// function.
Change ChangeOf(const LocalFile& after, const std::vector<LocalFile>& before) {
  const auto it = std::find_if(before.begin(), before.end(), [&](const LocalFile& f) { return f.name == after.name; });
  if (it == before.end()) return Change::kNew;
  return it->size == after.size && it->md5 == after.md5 ? Change::kUnchanged : Change::kChanged;
}

std::string_view ChangeWord(Change change) {
  switch (change) {
    case Change::kNew:
      return "new";
    case Change::kChanged:
      return "changed";
    case Change::kUnchanged:
      return "unchanged";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

std::string FileLine(std::string_view label, const LocalFile& file, std::optional<Change> change) {
  std::string line(label);
  line.append(" ").append(file.name).append(" ").append(std::to_string(file.size)).append(" bytes md5 ");
  line.append(file.md5);
  if (change) line.append(" ").append(ChangeWord(*change));
  return line;
}

}  // namespace kro::cli
