#include "transfer/program_management.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/local_paths.h"
#include "project/program_entries.h"
#include "project/project_file.h"
#include "protocol/caller_buffers.h"
#include "files/local_files.h"
#include "transfer/single_file.h"
#include "wire/command_text.h"

namespace kro {

namespace {

namespace fs = std::filesystem;

// The paths one operation works with.
struct ProjectPaths {
  std::string directory;
  std::string projectFileName;
  std::string projectFile;

  explicit ProjectPaths(const char* projectDirectory)
      : directory(projectDirectory),
        projectFileName(ProjectFileName(LastComponent(directory))),
        projectFile(ProjectPath(directory, projectFileName)) {}
  std::string file(const std::string& name) const { return ProjectPath(directory, name); }
};

// What every operation does first: the lock flag, then the host's state 2, then the
// arguments. Only state 2 is refused: in state 0 the PC side changes alone. Every operation
// sends the project file, named after the directory's last component, and the new program
// files: those names are refused when they could not travel, in every state, so that no
// project holds a file that could never be sent.
template <typename... Texts>
Result CheckFrame(const LinkState& link, const char* projectDirectory, const Texts*... texts) {
  if (link.lockFlag() == 1) return KRO_E_LOCKED;
  if (link.state() == 2) return KRO_E_NOT_CONNECTED;
  if (AnyNull(projectDirectory, texts...)) return KRO_E_INVALID_ARGUMENT;
  if (!IsFieldName(LastComponent(projectDirectory))) return KRO_E_INVALID_ARGUMENT;
  return KRO_OK;
}

bool Listed(LinkState& link, const std::string& name) {
  const std::vector<std::string>& programs = link.projectLists().programs;
  return std::find(programs.begin(), programs.end(), name) != programs.end();
}

// The PC's files: each false when the file system refused.
bool RemoveIfThere(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
  return !ec;
}
bool CreateEmpty(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  return file != nullptr && std::fclose(file) == 0;
}
bool Copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  return fs::copy_file(PathOf(from), PathOf(to), fs::copy_options::overwrite_existing, ec) && !ec;
}
bool Move(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(PathOf(from), PathOf(to), ec);
  return !ec;
}

// The sends when connected: each file of the project directory with KRO_FileDownload's rules.
Result Send(LinkState& link, const ProjectPaths& paths, const std::string& name) {
  return FileDownload(link, paths.directory.c_str(), name.c_str());
}

}  // namespace

Result PrgNew(LinkState& link, const char* projectDirectory, const char* programName) {
  if (const Result r = CheckFrame(link, projectDirectory, programName); r != KRO_OK) return r;
  if (!IsFieldName(programName)) return KRO_E_INVALID_ARGUMENT;
  const ProjectPaths paths(projectDirectory);
  const std::string name(programName);
  if (Listed(link, name)) return KRO_E_PROGRAM_EXISTS;
  const std::string file = paths.file(name);
  // An entry without its file would break the next download of the project, so a file that
  // cannot be made ends the operation before the entry is added.
  if (FileExists(file) && !RemoveIfThere(file)) return KRO_E_FILE_UNREADABLE;
  link.useUserLocale();
  if (!CreateEmpty(file)) return KRO_E_FILE_UNREADABLE;
  if (const Result r = AddProgramEntry(link.projectLists(), paths.projectFile, name); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  Send(link, paths, name);  // the project file's send is what counts
  return Send(link, paths, paths.projectFileName);
}

Result PrgCopy(LinkState& link, const char* projectDirectory, const char* programName, const char* newName) {
  if (const Result r = CheckFrame(link, projectDirectory, programName, newName); r != KRO_OK) return r;
  if (!IsFieldName(newName)) return KRO_E_INVALID_ARGUMENT;
  const ProjectPaths paths(projectDirectory);
  const std::string copy(newName);
  if (!FileExists(paths.file(programName))) return KRO_E_PROJECT_MISSING;
  if (Listed(link, copy)) return KRO_E_PROGRAM_EXISTS;
  const std::string target = paths.file(copy);
  // The program onto itself: replacing the target first would delete the source.
  std::error_code ec;
  if (FileExists(target) && fs::equivalent(PathOf(paths.file(programName)), PathOf(target), ec)) {
    return KRO_E_PROGRAM_EXISTS;
  }
  if (FileExists(target) && !RemoveIfThere(target)) return KRO_E_FILE_UNREADABLE;
  if (!Copy(paths.file(programName), target)) return KRO_E_FILE_UNREADABLE;
  if (const Result r = AddProgramEntry(link.projectLists(), paths.projectFile, copy); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  if (const Result r = Send(link, paths, copy); r != KRO_OK) return r;
  return Send(link, paths, paths.projectFileName);
}

Result PrgRename(LinkState& link, const char* projectDirectory, const char* oldName, const char* newName) {
  if (const Result r = CheckFrame(link, projectDirectory, oldName, newName); r != KRO_OK) return r;
  if (!IsFieldName(newName)) return KRO_E_INVALID_ARGUMENT;
  const ProjectPaths paths(projectDirectory);
  const std::string from(oldName);
  const std::string to(newName);
  if (!FileExists(paths.file(from))) return KRO_E_PROJECT_MISSING;
  if (FileExists(paths.file(to))) return KRO_E_PROGRAM_EXISTS;
  if (!Move(paths.file(from), paths.file(to))) return KRO_E_FILE_UNREADABLE;
  const std::string oldCompanion = paths.file(ProgramCompanionName(from));
  if (FileExists(oldCompanion) && !Move(oldCompanion, paths.file(ProgramCompanionName(to)))) return KRO_E_FILE_UNREADABLE;
  if (const Result r = RenameProgramEntry(link.projectLists(), paths.projectFile, from, to); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  // The program and its companion go first, whatever they answer; a missing companion fails
  // its send quietly.
  Send(link, paths, to);
  Send(link, paths, ProgramCompanionName(to));
  return Send(link, paths, paths.projectFileName);
}

Result PrgDelete(LinkState& link, const char* projectDirectory, const char* programName) {
  if (const Result r = CheckFrame(link, projectDirectory, programName); r != KRO_OK) return r;
  const ProjectPaths paths(projectDirectory);
  const std::string name(programName);
  // The source and its companion stay on the disk: a user's program is never deleted by
  // taking it out of a project.
  if (!Listed(link, name)) return KRO_E_PROJECT_MISSING;
  if (const Result r = RemoveProgramEntry(link.projectLists(), paths.projectFile, name); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  return Send(link, paths, paths.projectFileName);
}

Result SetPrgType(LinkState& link, const char* projectDirectory, const char* programName, std::int32_t taskType) {
  if (const Result r = CheckFrame(link, projectDirectory, programName); r != KRO_OK) return r;
  const ProjectPaths paths(projectDirectory);
  if (!FileExists(paths.file(programName))) return KRO_E_PROJECT_MISSING;
  if (const Result r = SetProgramEntryTaskType(paths.projectFile, programName, taskType); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  return Send(link, paths, paths.projectFileName);
}

}  // namespace kro
