// The local side of the prg commands, without the library: the project directory as the
// library takes it, the program names and the task type kroctl accepts, and the programs a
// project file lists, read from its text. The library knows only the programs that a project
// upload or download loaded in the same process, and every kroctl run is a process of its own,
// so kroctl reads the project file itself to refuse a name before the library is called.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kro::cli {

// A project directory DIR as the prg commands take it: the directory itself, whose last
// component names the project file.
struct ProgramProject {
  std::string directory;    // DIR without trailing separators: what the library is given
  std::string fileName;     // LAST.kroprj
  std::string projectFile;  // DIR/LAST.kroprj
  std::string parent;       // DIR's parent ("." when DIR has one component) and
  std::string name;         // its last component: DIR as a project download takes it
};

// Places the project of DIR. Throws UsageError for a DIR that is empty, only separators, or
// ends in "." or "..": the project file would have no name of its own.
ProgramProject LocateProgramProject(std::string_view directory);

// A file of the project directory: DIR/NAME.
std::string PathInProject(const ProgramProject& project, std::string_view name);

// Checks a program name: a file name (no separator, not "." or "..") of a stem and a
// three-character extension ("Main.bas"), since the library names the program's companion by
// replacing its last four characters with ".xml". Throws UsageError naming `what`.
void CheckProgramName(std::string_view name, std::string_view what);

// TYPE: a signed 32-bit decimal number, as every whole number kroctl takes (a leading "+" is
// allowed). Throws UsageError for anything else.
std::int32_t ParseTaskType(std::string_view text);

struct ListedProgram {
  std::string name;        // attribute Name, character references decoded
  bool encrypted = false;  // attribute EncyptionCRC of two characters or more
  std::optional<std::string> digest;  // attribute EncyptionCRC as it stands, when present
};

// Each child of the first Programs element under the document's root Project that has a Name,
// in document order: the programs the library finds in the project file. Empty when the
// document has no Programs. Nothing when the text is not a document kroctl can read so
// (another root, unbalanced or unterminated markup); the library then judges the file itself.
std::optional<std::vector<ListedProgram>> ListedPrograms(std::string_view text);

// The entry of `name` in `programs`, or null.
const ListedProgram* FindListed(const std::vector<ListedProgram>& programs, std::string_view name);

}  // namespace kro::cli
