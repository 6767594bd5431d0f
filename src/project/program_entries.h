// The program entries of a project file, changed together with the program list the link keeps.
//
// Each operation reads the whole project file (whitespace trimmed), changes the document, writes it
// back whole (two spaces, "GB2312") even when nothing changed, and only then updates the
// program list: on any failure the list stays as it was. Entries are looked up by walking the
// children of Project.Programs in order to the first whose Name equals the name sought (byte
// for byte); a child without Name met before the match is a failure. KRO_E_PROJECT_FILE_NOT_FOUND
// when no file is at `projectFile`, with nothing read and nothing changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/result_codes.h"
#include "base/project_lists.h"

namespace kro {

// Appends an entry Program with TaskType "0" then Name (in that order) to Project.Programs,
// creating both when missing, whether or not the name is listed already; appends the name to
// the program list. KRO_E_ENTRY_NOT_ADDED on failure.
Result AddProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& name);

// Deletes the first entry of `name`, if any; removes the first equal name from the program
// list. KRO_E_ENTRY_NOT_REMOVED on failure, Project.Programs missing included.
Result RemoveProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& name);

// Moves the first entry of `oldName` to the end of Programs as a Program named `newName`,
// keeping its attributes and their order; removes the old name from the program list and
// appends the new one, also when there was no entry. KRO_E_PROJECT_UPDATE_FAILED on failure.
Result RenameProgramEntry(ProjectLists& lists, const std::string& projectFile, const std::string& oldName,
                          const std::string& newName);

// Sets TaskType of the first entry of `name` to the decimal text of `taskType`, in its place
// (added after the other attributes when missing); the entry stays where it is.
// KRO_E_PROJECT_UPDATE_FAILED on failure.
Result SetProgramEntryTaskType(const std::string& projectFile, const std::string& name, std::int32_t taskType);

}  // namespace kro
