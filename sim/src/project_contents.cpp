#include "project_contents.h"

#include <set>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace kro::sim {

namespace {

// The configuration files a project carries along when it has them, in the order they travel.
constexpr std::string_view kFixedFiles[] = {"KroCfg.xml",   "KroVar.xml",       "KroVR.xml",
                                             "KroTable.xml", "KroVarDetail.xml", "ProjectDefine.bi"};

constexpr std::string_view kAttributes = "<xmlattr>";

std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// The host's names for a project's files: a program's companion is its travel name without its
// last three characters and "xml" ("Main.bas" and "Main.enc" both give "Main.xml"; a name of
// fewer than four characters gets ".xml" whole), a header's companion its last ".bi" replaced
// by ".xml", and a library is sent under the last component of its path.
std::string ProgramCompanion(std::string_view program) {
  if (program.size() < 4) return std::string(program) + ".xml";
  return std::string(program.substr(0, program.size() - 3)) + "xml";
}

std::optional<std::string> HeaderCompanion(std::string_view header) {
  const std::size_t at = header.rfind(".bi");
  if (at == std::string_view::npos) return std::nullopt;
  std::string name(header);
  name.replace(at, 3, ".xml");
  return name;
}

std::string LibraryFile(std::string_view library) {
  if (!library.empty() && (library.back() == '/' || library.back() == '\\')) return ".";
  const std::size_t separator = library.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? library : library.substr(separator + 1));
}

// Names in order, each once at its first place.
class NameList {
 public:
  void add(std::string name) {
    if (seen_.insert(name).second) names_.push_back(std::move(name));
  }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> names_;
};

}  // namespace

std::optional<ProjectContents> ReadProjectContents(std::string_view text) {
  if (NestedDeeperThan(text, kMaxProjectNesting)) return std::nullopt;
  namespace pt = boost::property_tree;
  ProjectContents contents;
  try {
    std::istringstream in{std::string(text)};
    pt::ptree tree;
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
    for (const auto& [element, entry] : tree.get_child("Project.Programs")) {
      if (element == kAttributes) continue;
      contents.programs.push_back(ProjectContents::Program{entry.get<std::string>("<xmlattr>.Name"),
                                                           entry.get<std::string>("<xmlattr>.EncyptionCRC", "")});
    }
    if (const auto headers = tree.get_child_optional("Project.CustomHeaders")) {
      for (const auto& [element, entry] : *headers) {
        if (element != kAttributes) contents.headers.push_back(entry.get<std::string>("<xmlattr>.Name"));
      }
    }
    if (const auto libraries = tree.get_child_optional("Project.CustomLibraries")) {
      for (const auto& [element, entry] : *libraries) {
        if (element == "Library") contents.libraries.push_back(Trimmed(entry.data()));
      }
    }
  } catch (const std::exception&) {
    // Not XML, or without what a project file must hold.
    return std::nullopt;
  }
  return contents;
}

bool IsEncrypted(const ProjectContents::Program& program) { return program.encryptionCrc.size() >= 2; }

std::string TravelName(const ProjectContents::Program& program) {
  std::string name = program.name;
  const std::size_t at = name.rfind(".bas");
  if (IsEncrypted(program) && at != std::string::npos) name.replace(at, 4, ".enc");
  return name;
}

std::vector<std::string> InlineFileNames(const ProjectContents& contents) {
  NameList names;
  for (const std::string_view fixed : kFixedFiles) names.add(std::string(fixed));
  for (const std::string& header : contents.headers) {
    names.add(header);
    if (auto companion = HeaderCompanion(header)) names.add(std::move(*companion));
  }
  for (const ProjectContents::Program& program : contents.programs) {
    if (!IsEncrypted(program)) names.add(program.name);
    names.add(ProgramCompanion(TravelName(program)));
  }
  return names.take();
}

std::vector<std::string> NamedFiles(const ProjectContents& contents) {
  std::vector<std::string> names = InlineFileNames(contents);
  for (const ProjectContents::Program& program : contents.programs) {
    if (IsEncrypted(program)) names.push_back(TravelName(program));
  }
  for (const std::string& library : contents.libraries) {
    if (!library.empty()) names.push_back(LibraryFile(library));
  }
  return names;
}

}  // namespace kro::sim
