#include "project/project_file.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "link/local_paths.h"
#include "link/diagnostics.h"
#include "wire/xml_nesting.h"
#include "transfer/local_files.h"

namespace kro {

namespace xml = boost::property_tree::xml_parser;

namespace {

const ProjectTree& ChildOrThrow(const ProjectTree& tree, const char* path) {
  const auto child = tree.get_child_optional(path);
  if (!child) throw ProjectFileError(std::string("No such node (") + path + ")");
  return *child;
}

std::string AttributeOrThrow(const ProjectTree& entry, const char* attribute) {
  const auto value = entry.get_optional<std::string>(std::string("<xmlattr>.") + attribute);
  if (!value) throw ProjectFileError(std::string("No such node (<xmlattr>.") + attribute + ")");
  return *value;
}

// The entries of a section, the "<xmlattr>" child of the section itself left out.
template <typename Visit>
void ForEachEntry(const ProjectTree& section, Visit&& visit) {
  for (const auto& [element, entry] : section) {
    if (element != "<xmlattr>") visit(element, entry);
  }
}

// A source path with its extension replaced by ".enc" (added when it has none).
std::string WithEncExtension(const std::string& path) {
  return TextOf(PathOf(path).replace_extension(".enc"));
}

}  // namespace

ProjectTree ParseProjectText(const std::string& text, ProjectReading reading) {
  // The reader recurses as deep as the document nests, so the text is scanned the way the
  // reader tokenises it and refused unparsed unless every level it would nest to is counted.
  const MarkupScan scan = ScanMarkup(text, kMaxProjectNesting);
  // A project file never needs a DOCTYPE, and the reader skips one whole, tags inside its
  // brackets included: a declaration is refused rather than read past.
  if (scan.declaration) throw ProjectFileError("project file holds a DOCTYPE or another \"<!\" declaration");
  if (scan.depth > kMaxProjectNesting) {
    throw ProjectFileError("project file nested deeper than " + std::to_string(kMaxProjectNesting) + " levels");
  }
  if (!scan.readable) {
    // Refused here rather than left to the reader: the scan read nothing past this place, so
    // the reader must not either.
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(scan.end), '\n') + 1;
    throw ProjectFileError("project file is not well-formed XML (line " + std::to_string(line) + ")");
  }
  std::istringstream in(text);
  ProjectTree tree;
  try {
    xml::read_xml(in, tree, reading == ProjectReading::kTrimmed ? xml::trim_whitespace : 0);
  } catch (const boost::property_tree::ptree_error& e) {
    throw ProjectFileError(e.what());
  }
  return tree;
}

ProjectTree ReadProjectFile(const std::string& path, ProjectReading reading) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProjectFileError(path + ": cannot open file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ProjectFileError(path + ": cannot read file");
  return ParseProjectText(text, reading);
}

std::string ProjectText(const ProjectTree& tree, ProjectWriting writing) {
  const auto settings = writing == ProjectWriting::kTwoSpacesGb2312
                            ? xml::xml_writer_make_settings<std::string>(' ', 2, "GB2312")
                            : xml::xml_writer_make_settings<std::string>(' ', 1, "UTF-8");
  std::ostringstream out;
  xml::write_xml(out, tree, settings);
  return out.str();
}

void WriteProjectFile(const std::string& path, const ProjectTree& tree, ProjectWriting writing) {
  std::string text;
  try {
    text = ProjectText(tree, writing);
  } catch (const boost::property_tree::ptree_error& e) {
    throw ProjectFileError(e.what());
  }
  if (!WriteWholeFile(path, text.data(), text.size())) throw ProjectFileError(path + ": cannot write file");
}

void ForEachProgramEntry(const ProjectTree& tree, const std::function<void(const ProgramEntry&)>& visit) {
  ForEachEntry(ChildOrThrow(tree, "Project.Programs"), [&](const std::string&, const ProjectTree& entry) {
    ProgramEntry program;
    program.name = AttributeOrThrow(entry, "Name");
    program.encryptionCrc = entry.get("<xmlattr>.EncyptionCRC", std::string());
    visit(program);
  });
}

std::vector<ProgramEntry> ReadProgramEntries(const ProjectTree& tree) {
  std::vector<ProgramEntry> programs;
  ForEachProgramEntry(tree, [&](const ProgramEntry& program) { programs.push_back(program); });
  return programs;
}

std::vector<std::string> ReadLibraryEntries(const ProjectTree& tree) {
  std::vector<std::string> libraries;
  if (const auto section = tree.get_child_optional("Project.CustomLibraries")) {
    ForEachEntry(*section, [&](const std::string& element, const ProjectTree& entry) {
      if (element == "Library") libraries.push_back(entry.data());
    });
  }
  return libraries;
}

void ForEachHeaderEntry(const ProjectTree& tree, const std::function<void(const std::string&)>& visit) {
  if (const auto section = tree.get_child_optional("Project.CustomHeaders")) {
    ForEachEntry(*section, [&](const std::string&, const ProjectTree& entry) { visit(AttributeOrThrow(entry, "Name")); });
  }
}

std::vector<std::string> ReadHeaderEntries(const ProjectTree& tree) {
  std::vector<std::string> headers;
  ForEachHeaderEntry(tree, [&](const std::string& header) { headers.push_back(header); });
  return headers;
}

std::string ProjectFileName(std::string_view projectName) { return std::string(projectName) + ".kroprj"; }

std::string ProjectPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path.append("//").append(name);
  return path;
}

std::string LastComponent(std::string_view path) {
  if (!path.empty() && IsPathSeparator(path.back())) return ".";
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return std::string(path.substr(start));
}

std::string EncryptedSourceName(std::string_view program) {
  std::string name(program);
  const std::size_t at = name.rfind(".bas");
  if (at != std::string::npos) name.replace(at, 4, ".enc");
  return name;
}

std::string CompanionName(std::string_view program) {
  if (program.size() < 4) return std::string(program) + ".xml";
  return std::string(program.substr(0, program.size() - 3)) + "xml";
}

std::string ProgramCompanionName(std::string_view program) {
  if (program.size() < 4) return std::string(program) + ".xml";
  return std::string(program.substr(0, program.size() - 4)) + ".xml";
}

std::string LibraryFileName(std::string_view library) {
  const std::size_t last = library.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? library : library.substr(last + 1));
}

bool IsBareLibraryName(std::string_view library) { return library.find_first_of("/\\") == std::string_view::npos; }

std::optional<std::string> HeaderCompanionName(std::string_view header) {
  const std::size_t at = header.rfind(".bi");
  if (at == std::string_view::npos) return std::nullopt;
  std::string name(header);
  name.replace(at, 3, ".xml");
  return name;
}

Result LoadProjectLists(LinkState& link, const std::string& path) {
  ProjectLists& lists = link.projectLists();
  lists = ProjectLists{};
  try {
    const ProjectTree tree = ReadProjectFile(path, ProjectReading::kAsStored);
    ForEachProgramEntry(tree, [&](const ProgramEntry& program) {
      lists.programs.push_back(program.encryptionCrc.size() > 1 ? EncryptedSourceName(program.name) : program.name);
    });
    lists.libraries = ReadLibraryEntries(tree);
    ForEachHeaderEntry(tree, [&](const std::string& header) { lists.headers.push_back(header); });
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_LISTS_NOT_LOADED;
  }
  return KRO_OK;
}

Result CheckProjectFiles(const std::string& path, const DirectoryListing* listing) {
  const auto FileThere = [listing](const std::string& file) {
    return listing != nullptr ? listing->exists(file) : FileExists(file);
  };
  try {
    const std::string directory = TextOf(PathOf(path).parent_path());
    const ProjectTree tree = ReadProjectFile(path, ProjectReading::kAsStored);
    for (const ProgramEntry& program : ReadProgramEntries(tree)) {
      const std::string source = ProjectPath(directory, program.name);
      if (!FileThere(program.encryptionCrc.size() <= 1 ? source : WithEncExtension(source)))
        return KRO_E_PROJECT_SOURCE_MISSING;
    }
    for (const std::string& library : ReadLibraryEntries(tree)) {
      const bool asStored = !IsBareLibraryName(library) && FileThere(library);
      if (!asStored && !FileThere(ProjectPath(directory, library))) return KRO_E_LIBRARY_MISSING;
    }
    for (const std::string& header : ReadHeaderEntries(tree)) {
      if (!FileThere(ProjectPath(directory, header))) return KRO_E_PROJECT_SOURCE_MISSING;
    }
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_PROJECT_CHECK_UNREADABLE;
  }
  return KRO_OK;
}

Result WriteNewProjectFile(const std::string& path) {
  try {
    ProjectTree tree;
    tree.add_child("Project", ProjectTree()).add_child("Programs", ProjectTree());
    WriteProjectFile(path, tree, ProjectWriting::kTwoSpacesGb2312);
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_PROJECT_NOT_WRITTEN;
  }
  return KRO_OK;
}

}  // namespace kro
