/*
 * Runs each edit of a project file's program entries through one template, which takes two
 * callbacks: the first edits the parsed document, the second brings the in-memory list into line.
 * Exceptions from reading, editing or writing end inside the template as the operation's own
 * failure code, so the list callback runs only once the file holds the change.
 */
#include "project/program_entries.h"

#include <algorithm>
#include <vector>

#include "files/local_files.h"
#include "project/project_file.h"

namespace kro {

namespace {

// The frame every operation shares: the file must be there; the change is made on the
// document read from it, the document written back, and `onWritten` run only after the write.
template <typename Change, typename OnWritten>
Result ChangeProjectFile(const std::string& projectFile, Result failure, Change&& change, OnWritten&& onWritten) {
  if (!FileExists(projectFile)) return KRO_E_PROJECT_FILE_NOT_FOUND;
  try {
    ProjectDocument document = ProjectDocument::Read(projectFile, ProjectReading::kTrimmed);
    change(document);
    document.write(projectFile, ProjectWriting::kTwoSpacesGb2312);
  } catch (const std::exception&) {
    // The message is dropped here; the caller learns only which operation failed.
    return failure;
  }
  onWritten();
  return KRO_OK;
}

void RemoveFirst(std::vector<std::string>& list, const std::string& name) {
  const auto found = std::find(list.begin(), list.end(), name);
  // Later duplicates stay: removing A from {A, B, A} leaves {B, A}.
  if (found != list.end()) list.erase(found);
}

}  // namespace

Result AddProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& name) {
  return ChangeProjectFile(
      projectFile, KRO_E_ENTRY_NOT_ADDED, [&](ProjectDocument& document) { document.addProgram(name); },
      [&] { lists.programs.push_back(name); });
}

Result RemoveProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& name) {
  return ChangeProjectFile(
      projectFile, KRO_E_ENTRY_NOT_REMOVED, [&](ProjectDocument& document) { document.removeProgram(name); },
      [&] { RemoveFirst(lists.programs, name); });
}

Result RenameProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& oldName,
                          const std::string& newName) {
  return ChangeProjectFile(
      projectFile, KRO_E_PROJECT_UPDATE_FAILED,
      [&](ProjectDocument& document) { document.renameProgram(oldName, newName); },
      [&] {
        // Erasing and then appending follows the document, where the renamed entry also moves to
        // the end: {A, B, C} with A renamed D becomes {B, C, D}.
        RemoveFirst(lists.programs, oldName);
        lists.programs.push_back(newName);
      });
}

Result SetProgramEntryTaskType(const std::string& projectFile, const std::string& name, std::int32_t taskType) {
  // The list callback is empty because the program list holds names without task types.
  return ChangeProjectFile(
      projectFile, KRO_E_PROJECT_UPDATE_FAILED,
      [&](ProjectDocument& document) { document.setTaskType(name, taskType); }, [] {});
}

}  // namespace kro
