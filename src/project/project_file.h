// The project file: the one place where a project's XML document is read or written, and
// where the names of the files it describes are formed.
//
// A project lives in one directory, the project directory; its project file, NAME.kroprj,
// lists the programs (children of Project.Programs with the attributes TaskType, Name and,
// once encrypted, EncyptionCRC), the custom libraries (Library children of
// Project.CustomLibraries) and the custom headers (children of Project.CustomHeaders with a
// Name). Names are bytes: they are stored and read without any conversion, whatever encoding
// the declaration names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "base/result_codes.h"
#include "base/project_lists.h"
#include "wire/xml_nesting.h"

namespace kro {

class DirectoryListing;

// How a project file is read: program management, encryption and the project upload's own read
// trim whitespace (text values trimmed, whitespace-only text dropped); the list loading and the
// download check read the text as stored.
enum class ProjectReading { kTrimmed, kAsStored };

// How it is written: creation, program management and encryption indent by two spaces under
// the label "GB2312"; the project upload's rewrite of its libraries by one space under
// "UTF-8". The label is a label only: the bytes are written as the document holds them.
enum class ProjectWriting { kTwoSpacesGb2312, kOneSpaceUtf8 };

// Any failure to read, parse or write a project file, or a document that lacks what is read
// from it. what() is the description the operations print.
class ProjectFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProgramEntry {
  std::string name;                     // attribute Name: the source file, with its extension
  std::string encryptionCrc;            // attribute EncyptionCRC; empty when absent
  std::optional<std::string> taskType;  // attribute TaskType, when present
  bool hasEncryptionCrc = false;        // whether EncyptionCRC is there at all
};

// One project file's document. Every reading and every change of a project's XML is one of its
// operations, so that the paths inside the document are known here and nowhere else.
class ProjectDocument {
 public:
  // A new project: one Project holding one empty Programs.
  ProjectDocument();

  // The document of `text`, or of the file at `path`. Refused unparsed: a document that holds
  // a DOCTYPE or another "<!" declaration, one nested deeper than kMaxProjectNesting, and one
  // the reader would refuse before its end (see ScanMarkup). Throw ProjectFileError.
  static ProjectDocument Parse(const std::string& text, ProjectReading reading);
  static ProjectDocument Read(const std::string& path, ProjectReading reading);

  // The document as text, and written as the file at `path`, replacing it whole: the text goes
  // to a temporary file beside it, renamed over it, so a failed write never leaves a file cut
  // short. Both throw ProjectFileError.
  std::string text(ProjectWriting writing) const;
  void write(const std::string& path, ProjectWriting writing) const;

  // Every child of Project.Programs, whatever its element name, in document order. Throws when
  // Programs is missing or a child lacks Name. A child without EncyptionCRC is a plain program:
  // program management adds its entries without one, and the project must still travel.
  std::vector<ProgramEntry> programs() const;
  // The same, each entry handed to `visit` as soon as it is read, so that what a caller took
  // from the entries before a failure stays taken.
  void forEachProgram(const std::function<void(const ProgramEntry&)>& visit) const;
  // The children of the first Programs that have a Name, in document order, a child without
  // one passed over; none when the root is not Project or Programs is missing.
  std::vector<ProgramEntry> namedPrograms() const;
  // The text of each child named exactly Library under Project.CustomLibraries (none without it).
  std::vector<std::string> libraries() const;
  // The Name of each child of Project.CustomHeaders (none without it); throws when one lacks it.
  std::vector<std::string> headers() const;
  void forEachHeader(const std::function<void(const std::string&)>& visit) const;
  // The same, a header without a Name passed over.
  std::vector<std::string> namedHeaders() const;
  // True when the document's one root element is Project.
  bool hasProjectRoot() const;

  // Appends an entry Program with TaskType "0" then Name (in that order) to Project.Programs,
  // creating both when missing, whether or not the name is listed already.
  void addProgram(const std::string& name);
  // The changes of the first entry of a name. Entries are looked up by walking the children
  // of Project.Programs in order to the first whose Name equals the name sought (byte for
  // byte); Programs missing, or a child without Name met before the match, throws. False when
  // no entry has the name, and nothing changed.
  // Deletes the entry.
  bool removeProgram(const std::string& name);
  // Moves the entry to the end of Programs as a Program named `newName`, keeping its
  // attributes and their order.
  bool renameProgram(const std::string& oldName, const std::string& newName);
  // Sets TaskType to the decimal text of `taskType`, in its place (added after the other
  // attributes when missing); the entry stays where it is.
  bool setTaskType(const std::string& name, std::int32_t taskType);

  // Marks the project encrypted: each entry's EncyptionCRC set from `digests` by its Name
  // (empty for a name without one), and the Project's Encryption attribute set to "1".
  // Throws when Programs is missing or an entry lacks Name.
  void markEncrypted(const std::map<std::string, std::string>& digests);
  // Names every non-empty Library entry by its bare file name (LibraryFileName). False, with
  // nothing changed, when the document has no CustomLibraries.
  bool relabelLibrariesBare();

  // How deep its elements nest (attributes and comments are no elements).
  std::size_t elementDepth() const;
  // True when an element holds text beside child elements: the writer indents the children,
  // and the indentation joins the text, so such a document changes when it is rewritten.
  bool hasMixedContent() const;

 private:
  explicit ProjectDocument(boost::property_tree::ptree tree) : tree_(std::move(tree)) {}
  boost::property_tree::ptree tree_;
};

// A project file name: the project name and ".kroprj".
std::string ProjectFileName(std::string_view projectName);
// A path inside a project directory: the directory, "//" and the name. The doubled slash is
// taken by the file system as one separator, on every platform the library runs on.
std::string ProjectPath(std::string_view directory, std::string_view name);

// The encrypted source of a program: its last ".bas" replaced by ".enc" (unchanged without one).
std::string EncryptedSourceName(std::string_view program);
// A program's companion file: the name without its last three characters, followed by "xml";
// a name of fewer than four characters is followed by ".xml" whole.
std::string CompanionName(std::string_view program);
// A program's companion as program management names it: the name without its last four
// characters, followed by ".xml" (a name of fewer than four characters whole). For names that
// end in ".bas" both rules give the same file.
std::string ProgramCompanionName(std::string_view program);
// The file name a custom library is fetched under: its text after the last "/" or "\". A
// project made on another system may name its libraries with either separator, and the file
// travels under its bare name.
std::string LibraryFileName(std::string_view library);
// True for a library entry that is a bare file name, without "/" or "\". Such an entry names a
// file of the project directory and of no other: it is what the upload makes of every library
// the controller names, and looked up in the current directory too it would have a download
// send a file of the application's own directory.
bool IsBareLibraryName(std::string_view library);
// A header's companion: its last ".bi" replaced by ".xml"; nothing for a name without ".bi".
std::optional<std::string> HeaderCompanionName(std::string_view header);

// Empties `lists` and fills them from the project file at `path`, read as
// stored: the programs (a program whose EncyptionCRC has two characters or more under its
// encrypted source's name), the libraries and the headers. 0, or KRO_E_LISTS_NOT_LOADED with
// the failure's description as a line on standard output; entries added before a failure stay.
Result LoadProjectLists(ProjectLists& lists, const std::string& path);
// The same from a document already read as stored.
Result LoadProjectLists(ProjectLists& lists, const ProjectDocument& document);

// Checks that every file the project file at `path` names is present in its directory: each
// program's source (its encrypted source when its EncyptionCRC has two characters or more),
// each header (KRO_E_PROJECT_SOURCE_MISSING), each library as stored or inside the directory,
// a bare library name inside the directory only (KRO_E_LIBRARY_MISSING).
// KRO_E_PROJECT_CHECK_UNREADABLE, with the description as a line on standard output, when the
// file cannot be read or lacks what is read from it. A listing of the project directory, when
// given, answers the existence tests it can.
Result CheckProjectFiles(const std::string& path, const DirectoryListing* listing = nullptr);
// The same for `document`, the project file at `path` already read as stored.
Result CheckProjectFiles(const std::string& path, const ProjectDocument& document, const DirectoryListing* listing);

// Writes a new project file at `path`: a Project holding one empty Programs, with two spaces
// of indentation under the label "GB2312". 0, or KRO_E_PROJECT_NOT_WRITTEN with the failure's
// description as a line on standard output.
Result WriteNewProjectFile(const std::string& path);

}  // namespace kro
