/*
 * Parses project XML into a property tree, answers questions about its programs, libraries and
 * headers, edits it and writes it back. Text passes a markup scan before the XML reader sees it,
 * and the tree then stays in memory until `write` puts it out whole. The document's methods report
 * trouble by throwing ProjectFileError, while the free functions that load, check or create a
 * project catch exceptions and return a result code. Some queries are strict and throw on an entry
 * without Name; their `named` counterparts skip such entries.
 */
#include "project/project_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <boost/property_tree/xml_parser.hpp>

#include "base/diagnostics.h"
#include "files/local_files.h"
#include "files/local_paths.h"
#include "wire/xml_nesting.h"

namespace kro {

namespace xml = boost::property_tree::xml_parser;
using Tree = boost::property_tree::ptree;

namespace {

// `path` is dotted, one element name per level, and the first match at each level is followed. The
// reference points into `tree`, so it lasts only as long as that node does.
const Tree& ChildOrThrow(const Tree& tree, const char* path) {
  const auto child = tree.get_child_optional(path);
  if (!child) throw ProjectFileError(std::string("No such node (") + path + ")");
  return *child;
}

Tree& ChildOrThrow(Tree& tree, const char* path) {
  const auto child = tree.get_child_optional(path);
  if (!child) throw ProjectFileError(std::string("No such node (") + path + ")");
  return *child;
}

// The property tree keeps an element's attributes as children of a "<xmlattr>" node, hence the
// prefix. An attribute that is present but empty is returned as an empty string; only an absent
// one throws.
std::string AttributeOrThrow(const Tree& entry, const char* attribute) {
  const auto value = entry.get_optional<std::string>(std::string("<xmlattr>.") + attribute);
  if (!value) throw ProjectFileError(std::string("No such node (<xmlattr>.") + attribute + ")");
  return *value;
}

// The entries of a section, the "<xmlattr>" child of the section itself left out.
template <typename Visit>
void ForEachEntry(const Tree& section, Visit&& visit) {
  for (const auto& [element, entry] : section) {
    if (element != "<xmlattr>") visit(element, entry);
  }
}

// The caller passes the name because strict and lenient callers treat a missing one differently.
// An absent EncyptionCRC and an empty one both give an empty text, so `hasEncryptionCrc` is what
// tells them apart.
ProgramEntry EntryOf(const Tree& entry, std::string name) {
  ProgramEntry program;
  program.name = std::move(name);
  const auto crc = entry.get_optional<std::string>("<xmlattr>.EncyptionCRC");
  program.hasEncryptionCrc = crc.has_value();
  if (crc) program.encryptionCrc = *crc;
  if (const auto type = entry.get_optional<std::string>("<xmlattr>.TaskType")) program.taskType = *type;
  return program;
}

// The first entry named `name` under Programs, or the end; throws when an entry met before
// the match has no Name.
Tree::iterator FindEntry(Tree& programs, const std::string& name) {
  for (auto it = programs.begin(); it != programs.end(); ++it) {
    if (it->first == "<xmlattr>") continue;
    if (AttributeOrThrow(it->second, "Name") == name) return it;
  }
  return programs.end();
}

// Counts element levels below `tree`, with attributes and comments adding none. A leaf gives 0, so
// a new document, Programs inside Project, gives 1 + 1 + 0 = 2.
std::size_t DepthOf(const Tree& tree) {
  std::size_t deepest = 0;
  for (const auto& [key, child] : tree) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    deepest = std::max(deepest, 1 + DepthOf(child));
  }
  return deepest;
}

// True when some element holds both text and child nodes. The tree keeps an element's text as one
// string, so where that text stood among the children is not recorded. A comment counts as a child
// here, though DepthOf ignores it.
bool MixedContent(const Tree& tree) {
  bool children = false;
  for (const auto& [key, child] : tree) {
    if (key != "<xmlattr>") children = true;
    if (MixedContent(child)) return true;
  }
  return children && !tree.data().empty();
}

// A source path with its extension replaced by ".enc" (added when it has none).
std::string WithEncExtension(const std::string& path) { return WithExtension(path, ".enc"); }

}  // namespace

// `add_child` returns the node it added, so the second call nests Programs inside Project. The
// strict methods that need Project.Programs therefore work on a new document too.
ProjectDocument::ProjectDocument() { tree_.add_child("Project", Tree()).add_child("Programs", Tree()); }

ProjectDocument ProjectDocument::Parse(const std::string& text, ProjectReading reading) {
  // The reader recurses as deep as the document nests, so the text is scanned the way the
  // reader tokenises it and refused unparsed unless every level it would nest to is counted.
  const MarkupScan scan = ScanMarkup(text, kMaxProjectNesting);
  // A project file never needs a DOCTYPE, and the reader skips one whole, tags inside its
  // brackets included: a declaration is refused rather than read past.
  if (scan.declaration) throw ProjectFileError("project file holds a DOCTYPE or another \"<!\" declaration");
  // Exactly kMaxProjectNesting levels still pass; one more is refused.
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
  Tree tree;
  try {
    // Neither flag value drops comments, so they enter the tree as "<xmlcomment>" children and are
    // there again when the document is written.
    xml::read_xml(in, tree, reading == ProjectReading::kTrimmed ? xml::trim_whitespace : 0);
  } catch (const boost::property_tree::ptree_error& e) {
    // Rethrown as ProjectFileError, so callers meet one error type whether the scan or the reader
    // refused the text.
    throw ProjectFileError(e.what());
  }
  return ProjectDocument(std::move(tree));
}

ProjectDocument ProjectDocument::Read(const std::string& path, ProjectReading reading) {
  // Binary mode keeps line endings and encoded bytes exactly as they are on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProjectFileError(path + ": cannot open file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ProjectFileError(path + ": cannot read file");
  return Parse(text, reading);
}

// The encoding name goes only into the XML declaration. No bytes are converted, so the strings in
// the tree are written as they were read or set, whichever form is chosen.
std::string ProjectDocument::text(ProjectWriting writing) const {
  const auto settings = writing == ProjectWriting::kTwoSpacesGb2312
                            ? xml::xml_writer_make_settings<std::string>(' ', 2, "GB2312")
                            : xml::xml_writer_make_settings<std::string>(' ', 1, "UTF-8");
  std::ostringstream out;
  try {
    xml::write_xml(out, tree_, settings);
  } catch (const boost::property_tree::ptree_error& e) {
    throw ProjectFileError(e.what());
  }
  return out.str();
}

void ProjectDocument::write(const std::string& path, ProjectWriting writing) const {
  // The whole text is built before the file is touched, so a failure to serialise leaves the file
  // on disk as it was.
  const std::string written = text(writing);
  if (!WriteWholeFile(path, written.data(), written.size())) throw ProjectFileError(path + ": cannot write file");
}

// Visits entries in file order and throws at the first one without Name, by which time `visit` has
// already seen those before it. A missing Programs section throws as well.
void ProjectDocument::forEachProgram(const std::function<void(const ProgramEntry&)>& visit) const {
  ForEachEntry(ChildOrThrow(tree_, "Project.Programs"),
               [&](const std::string&, const Tree& entry) { visit(EntryOf(entry, AttributeOrThrow(entry, "Name"))); });
}

// All or nothing, unlike `forEachProgram`: when an entry throws, the partly filled vector is lost
// with it.
std::vector<ProgramEntry> ProjectDocument::programs() const {
  std::vector<ProgramEntry> programs;
  forEachProgram([&](const ProgramEntry& program) { programs.push_back(program); });
  return programs;
}

// The lenient counterpart of `programs`: a wrong root, a missing section or an entry without Name
// shortens the result instead of throwing.
std::vector<ProgramEntry> ProjectDocument::namedPrograms() const {
  std::vector<ProgramEntry> programs;
  if (!hasProjectRoot()) return programs;
  if (const auto section = tree_.get_child_optional("Project.Programs")) {
    ForEachEntry(*section, [&](const std::string&, const Tree& entry) {
      if (const auto name = entry.get_optional<std::string>("<xmlattr>.Name"))
        programs.push_back(EntryOf(entry, *name));
    });
  }
  return programs;
}

// A library's name is the text of its element, not an attribute. Elements not called Library are
// passed over, and an empty Library still yields an empty string.
std::vector<std::string> ProjectDocument::libraries() const {
  std::vector<std::string> libraries;
  if (const auto section = tree_.get_child_optional("Project.CustomLibraries")) {
    ForEachEntry(*section, [&](const std::string& element, const Tree& entry) {
      if (element == "Library") libraries.push_back(entry.data());
    });
  }
  return libraries;
}

// The section is optional, so its absence means no headers; but once it exists, an entry without
// Name throws. The element's own name is not looked at.
void ProjectDocument::forEachHeader(const std::function<void(const std::string&)>& visit) const {
  if (const auto section = tree_.get_child_optional("Project.CustomHeaders")) {
    ForEachEntry(*section, [&](const std::string&, const Tree& entry) { visit(AttributeOrThrow(entry, "Name")); });
  }
}

std::vector<std::string> ProjectDocument::headers() const {
  std::vector<std::string> headers;
  forEachHeader([&](const std::string& header) { headers.push_back(header); });
  return headers;
}

std::vector<std::string> ProjectDocument::namedHeaders() const {
  std::vector<std::string> headers;
  if (const auto section = tree_.get_child_optional("Project.CustomHeaders")) {
    // The section's own "<xmlattr>" child needs no special case: it has no attributes node of its
    // own, so the lookup of Name finds nothing and it is skipped.
    for (const auto& [element, entry] : *section) {
      if (const auto name = entry.get_optional<std::string>("<xmlattr>.Name")) headers.push_back(*name);
    }
  }
  return headers;
}

// Needs exactly one Project at the top level, with comments allowed around it. An empty tree gives
// false because the count stays 0.
bool ProjectDocument::hasProjectRoot() const {
  std::size_t roots = 0;
  for (const auto& [element, entry] : tree_) {
    if (element == "<xmlcomment>") continue;
    if (element != "Project" || ++roots > 1) return false;
  }
  return roots == 1;
}

void ProjectDocument::addProgram(const std::string& name) {
  Tree entry;
  // Attributes are written in the order they are put, so TaskType comes before Name in the file.
  entry.put("<xmlattr>.TaskType", "0");
  entry.put("<xmlattr>.Name", name);
  // `add_child` creates missing levels on the path but always adds a new last node, so a second
  // Program does not replace the first, even under the same name.
  tree_.add_child("Project.Programs.Program", entry);
}

bool ProjectDocument::removeProgram(const std::string& name) {
  Tree& programs = ChildOrThrow(tree_, "Project.Programs");
  const auto found = FindEntry(programs, name);
  if (found == programs.end()) return false;
  programs.erase(found);
  return true;
}

bool ProjectDocument::renameProgram(const std::string& oldName, const std::string& newName) {
  Tree& programs = ChildOrThrow(tree_, "Project.Programs");
  const auto found = FindEntry(programs, oldName);
  if (found == programs.end()) return false;
  // Copied before the erase, which destroys the node `found` points at. Putting Name then changes
  // the value in place, so the attribute order survives.
  Tree renamed = found->second;
  renamed.put("<xmlattr>.Name", newName);
  programs.erase(found);
  programs.push_back({"Program", renamed});
  return true;
}

bool ProjectDocument::setTaskType(const std::string& name, std::int32_t taskType) {
  // The longest value, -2147483648, takes 11 characters, so the conversion always fits and its
  // error code needs no test. to_chars adds no NUL, hence the string built from a pointer range.
  char digits[12];
  const std::string text(digits, std::to_chars(digits, digits + sizeof digits, taskType).ptr);
  Tree& programs = ChildOrThrow(tree_, "Project.Programs");
  const auto found = FindEntry(programs, name);
  if (found == programs.end()) return false;
  found->second.put("<xmlattr>.TaskType", text);
  return true;
}

void ProjectDocument::markEncrypted(const std::map<std::string, std::string>& digests) {
  Tree& programs = ChildOrThrow(tree_, "Project.Programs");
  for (auto& [element, entry] : programs) {
    if (element == "<xmlattr>") continue;
    const auto digest = digests.find(AttributeOrThrow(entry, "Name"));
    // PrjEncrypt supplies "0" for a program it copied unencrypted, and a program absent from the
    // map gets an empty text. Both are at most one character long, which LoadProjectLists and
    // CheckProjectFiles take to mean a plain source.
    entry.put("<xmlattr>.EncyptionCRC", digest == digests.end() ? std::string() : digest->second);
  }
  tree_.put("Project.<xmlattr>.Encryption", "1");
}

// True means that the section exists, not that any name changed.
bool ProjectDocument::relabelLibrariesBare() {
  const auto libraries = tree_.get_child_optional("Project.CustomLibraries");
  if (!libraries) return false;
  for (auto& [element, entry] : *libraries) {
    // Only the element's text is replaced; its attributes stay. "libs/a.lib" becomes "a.lib", and
    // an empty Library is left alone.
    if (element == "Library" && !entry.data().empty()) entry.put_value(LibraryFileName(entry.data()));
  }
  return true;
}

std::size_t ProjectDocument::elementDepth() const { return DepthOf(tree_); }

bool ProjectDocument::hasMixedContent() const { return MixedContent(tree_); }

std::string ProjectFileName(std::string_view projectName) { return std::string(projectName) + ".kroprj"; }

std::string ProjectPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path.append("//").append(name);
  return path;
}

// Replaces the last ".bas", matching case, so "a.bas.bas" becomes "a.bas.enc". A name without it
// comes back unchanged.
std::string EncryptedSourceName(std::string_view program) {
  std::string name(program);
  const std::size_t at = name.rfind(".bas");
  if (at != std::string::npos) name.replace(at, 4, ".enc");
  return name;
}

// Cuts three characters and keeps whatever precedes them, normally the dot: "main.bas" gives
// "main." and then "main.xml". Names shorter than four characters get ".xml" appended.
std::string CompanionName(std::string_view program) {
  if (program.size() < 4) return std::string(program) + ".xml";
  return std::string(program.substr(0, program.size() - 3)) + "xml";
}

// Cuts four characters and supplies the dot itself. It differs from CompanionName only where the
// fourth character from the end is no dot: "abcdef" gives "ab.xml" here and "abcxml" there.
std::string ProgramCompanionName(std::string_view program) {
  if (program.size() < 4) return std::string(program) + ".xml";
  return std::string(program.substr(0, program.size() - 4)) + ".xml";
}

// Both separators count on every platform. A path that ends in one gives an empty name.
std::string LibraryFileName(std::string_view library) {
  const std::size_t last = library.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? library : library.substr(last + 1));
}

bool IsBareLibraryName(std::string_view library) { return library.find_first_of("/\\") == std::string_view::npos; }

// The last ".bi" is replaced, so "defs.bi" gives "defs.xml"; a header without it has no companion
// name.
std::optional<std::string> HeaderCompanionName(std::string_view header) {
  const std::size_t at = header.rfind(".bi");
  if (at == std::string_view::npos) return std::nullopt;
  std::string name(header);
  name.replace(at, 3, ".xml");
  return name;
}

Result LoadProjectLists(ProjectLists& lists, const std::string& path) {
  // Cleared before the read, so a file that cannot be read leaves empty lists rather than those of
  // an earlier project.
  lists = ProjectLists{};
  std::optional<ProjectDocument> document;
  try {
    document.emplace(ProjectDocument::Read(path, ProjectReading::kAsStored));
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_LISTS_NOT_LOADED;
  }
  return LoadProjectLists(lists, *document);
}

Result LoadProjectLists(ProjectLists& lists, const ProjectDocument& document) {
  lists = ProjectLists{};
  try {
    document.forEachProgram([&](const ProgramEntry& program) {
      // A digest longer than one character marks an encrypted program: "main.bas" is listed as
      // "main.enc" then, but keeps its name when the digest is empty or "0". Names go straight
      // into `lists`, so those before a failing entry remain there when the code is returned.
      lists.programs.push_back(program.encryptionCrc.size() > 1 ? EncryptedSourceName(program.name) : program.name);
    });
    lists.libraries = document.libraries();
    document.forEachHeader([&](const std::string& header) { lists.headers.push_back(header); });
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_LISTS_NOT_LOADED;
  }
  return KRO_OK;
}

Result CheckProjectFiles(const std::string& path, const DirectoryListing* listing) {
  std::optional<ProjectDocument> document;
  try {
    document.emplace(ProjectDocument::Read(path, ProjectReading::kAsStored));
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_PROJECT_CHECK_UNREADABLE;
  }
  return CheckProjectFiles(path, *document, listing);
}

Result CheckProjectFiles(const std::string& path, const ProjectDocument& document, const DirectoryListing* listing) {
  // With a listing, existence is answered from it; a null one means asking the file system for
  // each file.
  const auto FileThere = [listing](const std::string& file) {
    return listing != nullptr ? listing->exists(file) : FileExists(file);
  };
  try {
    const std::string directory = TextOf(PathOf(path).parent_path());
    // `programs` collects every entry before the first file is looked for, so an entry without
    // Name makes the project unreadable even when an earlier source is missing.
    for (const ProgramEntry& program : document.programs()) {
      const std::string source = ProjectPath(directory, program.name);
      // The same one-character threshold as in LoadProjectLists decides which form of the source
      // must exist. The first missing file ends the check.
      if (!FileThere(program.encryptionCrc.size() <= 1 ? source : WithEncExtension(source)))
        return KRO_E_PROJECT_SOURCE_MISSING;
    }
    for (const std::string& library : document.libraries()) {
      // A name with a separator is tried as it stands and then below the project directory; a bare
      // name is looked for only in that directory, not in the process's working directory.
      const bool asStored = !IsBareLibraryName(library) && FileThere(library);
      if (!asStored && !FileThere(ProjectPath(directory, library))) return KRO_E_LIBRARY_MISSING;
    }
    for (const std::string& header : document.headers()) {
      // A missing header gives the same code as a missing program source.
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
    // A default document already holds the empty Project and Programs elements, so the new file
    // can be read back and have programs added or looked up at once.
    ProjectDocument().write(path, ProjectWriting::kTwoSpacesGb2312);
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_PROJECT_NOT_WRITTEN;
  }
  return KRO_OK;
}

}  // namespace kro
