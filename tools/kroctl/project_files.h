// The local side of the project commands, without the library: where a project lives on the
// PC, and what its directory holds (each file's size and MD5 digest) before and after a
// transfer. The library reports no progress for a project, so what kroctl tells about the
// files it takes from the directory itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/local_paths.h"

namespace kro::cli {

// The separators the library splits a path at: "/", and "\\" on Windows too.
using kro::IsPathSeparator;

// A project DIR NAME as the library places it: the project directory is DIR and NAME joined
// by "//" (one separator to the file system), and a NAME with separators gives nested
// directories. Its project file is named after NAME's last component.
struct ProjectLocation {
  std::string directory;  // DIR, as given
  std::string name;       // NAME, as given
  std::string path;       // the project directory as the library forms it: DIR//NAME
  std::string shown;      // the same joined by one separator, for messages: DIR/NAME
  std::string fileName;   // LAST.kroprj
};

// Checks DIR and NAME and places the project. Throws UsageError for an empty DIR or NAME, or
// a NAME whose last component is empty (it ends in a separator), "." or "..": the project
// file would have no name of its own.
ProjectLocation LocateProject(std::string_view directory, std::string_view name);

struct LocalFile {
  std::string name;  // relative to the project directory, with "/" between components
  std::uint64_t size = 0;
  std::string md5;   // 32 lowercase hexadecimal digits
};

// One file's size and digest, under `name`. Throws ToolError when it cannot be read.
LocalFile DescribeFile(const std::string& path, std::string name);

// Every regular file below `directory`, sorted by name, with its size and digest; nothing when
// the directory does not exist. Throws ToolError when a file cannot be read.
std::vector<LocalFile> ListFiles(const std::string& directory);

// What a transfer into the directory did to one file, by its content before and after.
enum class Change { kNew, kChanged, kUnchanged };
Change ChangeOf(const LocalFile& after, const std::vector<LocalFile>& before);
std::string_view ChangeWord(Change change);

// The line shown for one file: "project upload main.bas 120 bytes md5 0cc1... new"; the
// change is left out where none is given.
std::string FileLine(std::string_view label, const LocalFile& file, std::optional<Change> change);

}  // namespace kro::cli
