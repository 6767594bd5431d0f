#include "project/program_entries.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "project/project_file.h"
#include "files/local_files.h"

namespace kro {

namespace {

// The first entry named `name` under Project.Programs, or the end; throws when Programs is
// missing or an entry met before the match has no Name.
ProjectTree::iterator FindEntry(ProjectTree& programs, const std::string& name) {
  for (auto it = programs.begin(); it != programs.end(); ++it) {
    if (it->first == "<xmlattr>") continue;
    const auto entryName = it->second.get_optional<std::string>("<xmlattr>.Name");
    if (!entryName) throw ProjectFileError("No such node (<xmlattr>.Name)");
    if (*entryName == name) return it;
  }
  return programs.end();
}

ProjectTree& ProgramsOf(ProjectTree& tree) {
  const auto programs = tree.get_child_optional("Project.Programs");
  if (!programs) throw ProjectFileError("No such node (Project.Programs)");
  return *programs;
}

// The frame every operation shares: the file must be there; the change is made on the tree
// read from it, the tree written back, and `onWritten` run only after the write.
template <typename Change, typename OnWritten>
Result ChangeProjectFile(const std::string& projectFile, Result failure, Change&& change, OnWritten&& onWritten) {
  if (!FileExists(projectFile)) return KRO_E_PROJECT_FILE_NOT_FOUND;
  try {
    ProjectTree tree = ReadProjectFile(projectFile, ProjectReading::kTrimmed);
    change(tree);
    WriteProjectFile(projectFile, tree, ProjectWriting::kTwoSpacesGb2312);
  } catch (const std::exception&) {
    return failure;
  }
  onWritten();
  return KRO_OK;
}

void RemoveFirst(std::vector<std::string>& list, const std::string& name) {
  const auto found = std::find(list.begin(), list.end(), name);
  if (found != list.end()) list.erase(found);
}

}  // namespace

Result AddProgramEntry(LinkState& link, const std::string& projectFile, const std::string& name) {
  return ChangeProjectFile(
      projectFile, KRO_E_ENTRY_NOT_ADDED,
      [&](ProjectTree& tree) {
        ProjectTree entry;
        entry.put("<xmlattr>.TaskType", "0");
        entry.put("<xmlattr>.Name", name);
        tree.add_child("Project.Programs.Program", entry);
      },
      [&] { link.projectLists().programs.push_back(name); });
}

Result RemoveProgramEntry(LinkState& link, const std::string& projectFile, const std::string& name) {
  return ChangeProjectFile(
      projectFile, KRO_E_ENTRY_NOT_REMOVED,
      [&](ProjectTree& tree) {
        ProjectTree& programs = ProgramsOf(tree);
        const auto found = FindEntry(programs, name);
        if (found != programs.end()) programs.erase(found);
      },
      [&] { RemoveFirst(link.projectLists().programs, name); });
}

Result RenameProgramEntry(LinkState& link, const std::string& projectFile, const std::string& oldName,
                          const std::string& newName) {
  return ChangeProjectFile(
      projectFile, KRO_E_PROJECT_UPDATE_FAILED,
      [&](ProjectTree& tree) {
        ProjectTree& programs = ProgramsOf(tree);
        const auto found = FindEntry(programs, oldName);
        if (found == programs.end()) return;
        ProjectTree renamed = found->second;
        renamed.put("<xmlattr>.Name", newName);
        programs.erase(found);
        programs.push_back({"Program", renamed});
      },
      [&] {
        std::vector<std::string>& list = link.projectLists().programs;
        RemoveFirst(list, oldName);
        list.push_back(newName);
      });
}

Result SetProgramEntryTaskType(const std::string& projectFile, const std::string& name, std::int32_t taskType) {
  char digits[12];
  const std::string text(digits, std::to_chars(digits, digits + sizeof digits, taskType).ptr);
  return ChangeProjectFile(
      projectFile, KRO_E_PROJECT_UPDATE_FAILED,
      [&](ProjectTree& tree) {
        ProjectTree& programs = ProgramsOf(tree);
        const auto found = FindEntry(programs, name);
        if (found != programs.end()) found->second.put("<xmlattr>.TaskType", text);
      },
      [] {});
}

}  // namespace kro
