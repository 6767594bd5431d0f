// The project file as the controller reads it: which files a project is made of. A host sends
// the project file (NAME.kroprj, XML) with DownProject and expects LoadProject to hand back the
// same files, so the controller must know the names the host forms from it: each program's
// source, its encrypted source and its companion, each header and its companion, the library
// files and the fixed configuration files. The names are formed exactly as the host forms them,
// so that a download and an upload agree on every file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/xml_nesting.h"

namespace kro::sim {

struct ProjectContents {
  struct Program {
    std::string name;           // attribute Name: the source file, "Main.bas"
    std::string encryptionCrc;  // attribute EncyptionCRC (so spelled); empty when absent
  };
  std::vector<Program> programs;       // every child of Project.Programs, whatever its element name
  std::vector<std::string> headers;    // attribute Name of every child of Project.CustomHeaders
  std::vector<std::string> libraries;  // the text of every Library child of Project.CustomLibraries
};

// The contents of a project file; none when it is nested too deep, is no XML, has no
// Project.Programs, or holds a program or header entry without a Name (the host cannot read
// such a file either). An entry without EncyptionCRC is a plain program: the host's program
// management writes entries without it.
std::optional<ProjectContents> ReadProjectContents(std::string_view text);

// A program is stored encrypted, as its encrypted source, when its EncyptionCRC is a digest:
// two characters or more ("0" or empty: plain).
bool IsEncrypted(const ProjectContents::Program& program);
// The name a program travels under: its encrypted source for an encrypted program (the last
// ".bas" of its Name replaced by ".enc"), else its Name.
std::string TravelName(const ProjectContents::Program& program);

// The files that travel inline, after the project file, in the order a host sends them with
// DownProject: the fixed configuration files, each header and its companion, each plain
// program's source and every program's companion. Each name once, at its first place. Names
// the store may not hold are included: whoever looks them up checks them.
std::vector<std::string> InlineFileNames(const ProjectContents& contents);

// Every name the project file makes the controller store or serve: the inline files, the
// encrypted sources and the library files (the last component of each Library text).
std::vector<std::string> NamedFiles(const ProjectContents& contents);

}  // namespace kro::sim
