/*
 * Derives a project's paths from its directory, checks the arguments that name programs, and reads
 * which programs a project file lists. LocateProgramProject() gives the path of the project file;
 * ListedPrograms() works on that file's text, which the caller supplies, and FindListed() searches
 * the result. Bad arguments throw UsageError, while text that cannot be parsed gives an empty
 * optional.
 */
#include "project_programs.h"

#include "arguments.h"
#include "project/project_file.h"
#include "project_files.h"

namespace kro::cli {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

ProgramProject LocateProgramProject(std::string_view directory) {
  if (directory.empty()) throw UsageError("DIR must not be empty");
  // Trailing separators go first, so "projects/demo/" names the same project as "projects/demo". A
  // DIR of separators only becomes empty and is refused below.
  std::string dir(directory);
  while (!dir.empty() && IsPathSeparator(dir.back())) dir.pop_back();
  const std::string last = dir.empty() ? std::string() : LastComponent(dir);
  // The length of what precedes the last component, separator included: for "./projects/demo" it
  // is 15 - 4 = 11, so the parent starts as "./projects/" and is trimmed to "./projects".
  const std::size_t cut = dir.size() - last.size();
  if (last.empty() || last == "." || last == "..")
    throw UsageError("DIR must end in the project directory's name (as ./projects/demo), not " + Quoted(directory));
  ProgramProject project;
  project.directory = dir;
  project.fileName = ProjectFileName(last);
  project.projectFile = dir + "/" + project.fileName;
  project.name = last;
  if (cut == 0) {
    project.parent = ".";
  } else {
    // Trimming stops at one character, so the parent of "/demo" stays "/" and does not become
    // empty.
    project.parent = dir.substr(0, cut);
    while (project.parent.size() > 1 && IsPathSeparator(project.parent.back())) project.parent.pop_back();
  }
  return project;
}

// The directory has no trailing separator after LocateProgramProject(), so one "/" is enough.
std::string PathInProject(const ProgramProject& project, std::string_view name) {
  return project.directory + "/" + std::string(name);
}

void CheckProgramName(std::string_view name, std::string_view what) {
  const std::string label(what);
  if (name.empty()) throw UsageError(label + " must not be empty");
  for (const char c : name)
    if (IsPathSeparator(c)) throw UsageError(label + " must be a file name without a directory, not " + Quoted(name));
  // Five characters is the shortest form, as "a.bas". In "Main.bas" the dot must be at index 8 - 4
  // = 4. The length test comes first, which keeps the index in range and also refuses "." and
  // "..".
  if (name.size() < 5 || name[name.size() - 4] != '.')
    throw UsageError(label + " must be a file name with a three-character extension (as Main.bas), not " +
                     Quoted(name));
}

std::int32_t ParseTaskType(std::string_view text) { return ParseInt32(text, "TYPE"); }

// Callers must tell two results apart: no value means the text could not be read as a project, an
// empty vector means a readable project that lists no programs.
std::optional<std::vector<ListedProgram>> ListedPrograms(std::string_view text) {
  // Read as the library's list loading reads the file, by the library's own project file.
  std::optional<ProjectDocument> document;
  try {
    document = ProjectDocument::Parse(std::string(text), ProjectReading::kAsStored);
  } catch (const ProjectFileError&) {
    return std::nullopt;
  }
  if (!document->hasProjectRoot()) return std::nullopt;
  std::vector<ListedProgram> names;
  for (const ProgramEntry& program : document->namedPrograms()) {
    ListedProgram listed;
    listed.name = program.name;
    // The two fields can differ: an attribute of one character, or an empty one, leaves
    // `encrypted` false but is still kept in `digest`.
    listed.encrypted = program.encryptionCrc.size() >= 2;
    if (program.hasEncryptionCrc) listed.digest = program.encryptionCrc;
    names.push_back(std::move(listed));
  }
  return names;
}

// The comparison is exact, including case, and the first of several equal names wins. The pointer
// refers into `programs`, so it is valid only while that vector lives unchanged.
const ListedProgram* FindListed(const std::vector<ListedProgram>& programs, std::string_view name) {
  for (const ListedProgram& program : programs)
    if (program.name == name) return &program;
  return nullptr;
}

}  // namespace kro::cli
