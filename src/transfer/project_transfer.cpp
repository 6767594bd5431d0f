#include "transfer/project_transfer.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/diagnostics.h"
#include "files/local_paths.h"
#include "project/project_file.h"
#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "transfer/file_transfer.h"
#include "files/local_files.h"
#include "transfer/pushed_files.h"
#include "transfer/single_file.h"
#include "wire/command_text.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace kro {

namespace {

// The configuration files a project carries along when its directory holds them, in the order
// they travel.
constexpr std::string_view kFixedFiles[] = {"KroCfg.xml",   "KroVar.xml",      "KroVR.xml",
                                             "KroTable.xml", "KroVarDetail.xml", "ProjectDefine.bi"};

// A program that travels as its encrypted source, by the extension of its path.
bool IsEncryptedSource(const std::string& path) { return ExtensionOf(path) == ".enc"; }

// An upload fetches an encrypted source for every EncyptionCRC that is neither empty nor "0".
bool FetchedEncrypted(const ProgramEntry& program) {
  return !program.encryptionCrc.empty() && program.encryptionCrc != "0";
}

// The names a project file from the controller makes the upload write, or a later download
// read and send, all checked before the first of them is written: the programs with their
// encrypted sources, the library files and the headers. A header that climbed out of the
// project directory would have the next download send whatever host file it names.
Result CheckNamesOfProject(const ProjectDocument& document) {
  for (const ProgramEntry& program : document.programs()) {
    if (!IsStorableName(program.name) || !IsStorableName(EncryptedSourceName(program.name))) return KRO_E_UNSAFE_NAME;
  }
  for (const std::string& library : document.libraries()) {
    if (!library.empty() && !IsStorableName(LibraryFileName(library))) return KRO_E_UNSAFE_NAME;
  }
  // A header without a name names no file; the list loading refuses it, with its line.
  for (const std::string& header : document.namedHeaders()) {
    if (!IsStorableName(header)) return KRO_E_UNSAFE_NAME;
  }
  return KRO_OK;
}

// Everything the LoadProject reply would have written checked first: complete triples, and
// names that stay inside the project directory (the project file's own name is not used).
Result CheckLoadProjectReply(const FieldReply& reply) {
  const std::size_t triples = (reply.size() - 1) / 3;
  if ((reply.size() - 1) % 3 != 0) return KRO_E_COMMUNICATION;
  for (std::size_t k = 1; k < triples; ++k) {
    if (!IsStorableName(reply[1 + 3 * k])) return KRO_E_UNSAFE_NAME;
  }
  if (triples == 0) return KRO_OK;
  // A project file that does not parse is stored all the same and fails when it is read back.
  try {
    return CheckNamesOfProject(ProjectDocument::Parse(std::string(reply[2]), ProjectReading::kTrimmed));
  } catch (const std::exception&) {
    return KRO_OK;
  }
}

// Steps 12 and 13 of the upload: the encrypted sources and the libraries, fetched one by one;
// every library entry then names the bare file, and the project file is written back.
Result FetchSeparateFiles(LinkState& link, const std::string& projectDirectory, const std::string& projectFile) {
  ProjectDocument document = ProjectDocument::Read(projectFile, ProjectReading::kTrimmed);
  if (const Result r = CheckNamesOfProject(document); r != KRO_OK) return r;
  for (const ProgramEntry& program : document.programs()) {
    if (!FetchedEncrypted(program)) continue;
    const std::string source = EncryptedSourceName(program.name);
    if (const Result r = AnyFileUpload(link, projectDirectory.c_str(), source.c_str()); r != KRO_OK) return r;
  }
  for (const std::string& library : document.libraries()) {
    if (library.empty()) continue;
    // A library that cannot be fetched is not reported, and the upload goes on.
    AnyFileUpload(link, projectDirectory.c_str(), LibraryFileName(library).c_str());
  }
  // Every entry is named bare all the same: a path that the controller wrote there must not
  // become a host file that the next download sends.
  if (document.relabelLibrariesBare()) document.write(projectFile, ProjectWriting::kOneSpaceUtf8);
  return KRO_OK;
}

// The send list's text files after the project file: the fixed files, the headers and their
// companions, the programs that travel inline and every program's companion, as they exist.
void AppendTextFiles(const std::string& projectDirectory, const DirectoryListing& listing, const ProjectLists& lists,
                     std::vector<std::string>& sendList) {
  const auto exists = [&](const std::string& name) { return listing.exists(ProjectPath(projectDirectory, name)); };
  for (const std::string_view fixed : kFixedFiles) {
    if (exists(std::string(fixed))) sendList.emplace_back(fixed);
  }
  for (const std::string& header : lists.headers) {
    if (exists(header)) sendList.push_back(header);
    const std::optional<std::string> companion = HeaderCompanionName(header);
    if (companion && exists(*companion)) sendList.push_back(*companion);
  }
  for (const std::string& program : lists.programs) {
    if (!IsEncryptedSource(ProjectPath(projectDirectory, program)) && exists(program)) sendList.push_back(program);
    const std::string companion = CompanionName(program);
    if (exists(companion)) sendList.push_back(companion);
  }
}

// The DownProject command for the send list, framed: the word, then each file's name, content
// and digest, separated by "|" and with none after the last. Every file is read and checked
// before anything is sent. Each file is read straight into the frame, and the frame's header
// goes in front of the text from the start: a project's text is not copied again to be framed.
Result DownProjectFrame(const std::string& directory, const std::vector<std::string>& sendList, std::string& frame,
                        const DirectoryListing* listing = nullptr) {
  frame.assign(kFrameHeaderSize, '0');
  frame.append("DownProject");
  for (const std::string& name : sendList) {
    // A name is a field of the command too.
    if (name.find('|') != std::string::npos) return KRO_E_CONTENT_HAS_SEPARATOR;
    frame.append("|").append(name).append("|");
    const std::size_t content = frame.size();
    if (const Result r = AppendContentWithDigest(ProjectPath(directory, name), frame, listing); r != KRO_OK) return r;
    // The content ends before the "|" that AppendContentWithDigest put before the digest.
    if (frame.find('|', content) != frame.size() - 33) return KRO_E_CONTENT_HAS_SEPARATOR;
  }
  ToHex8(static_cast<std::uint32_t>(frame.size() - kFrameHeaderSize), frame.data());
  return KRO_OK;
}

// The DownProject frame exchanged for the controller's code.
Result ExchangeDownProject(LinkState& link, std::string_view frame) {
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  if (const Result r = exchange.write(frame); r != KRO_OK) return r;
  ReplyRecord reply;
  if (const Result r = exchange.waitReply("DownProject", reply); r != KRO_OK) return r;
  return CodeOf(reply.body);
}

// Steps 8 and 9 of the download: the libraries, then the encrypted sources, one file each. A
// library given by its bare name is a file of the project directory only (IsBareLibraryName).
Result SendSeparateFiles(LinkState& link, const std::string& projectDirectory, const ProjectLists& lists) {
  for (const std::string& library : lists.libraries) {
    Result r = KRO_OK;
    if (!IsBareLibraryName(library) && FileExists(library)) {
      r = SendFileUnchecked(link, TextOf(PathOf(library).parent_path()), LastComponent(library));
    } else if (FileExists(ProjectPath(projectDirectory, library))) {
      r = SendFileUnchecked(link, projectDirectory, library);
    }
    if (r != KRO_OK) return r;
  }
  for (const std::string& program : lists.programs) {
    if (!IsEncryptedSource(ProjectPath(projectDirectory, program))) continue;
    if (const Result r = SendFileUnchecked(link, projectDirectory, program); r != KRO_OK) return r;
  }
  return KRO_OK;
}

}  // namespace

Result PrjUpload(LinkState& link, const char* directory, const char* projectName) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero, true); r != KRO_OK) return r;
  if (AnyNull(directory, projectName)) return KRO_E_INVALID_ARGUMENT;
  if (!FileExists(directory)) return KRO_E_FILE_MISSING;
  const std::string projectDirectory = ProjectPath(directory, projectName);
  std::error_code ec;
  if (!FileExists(projectDirectory) && !std::filesystem::create_directory(PathOf(projectDirectory), ec)) {
    return KRO_E_FILE_MISSING;
  }

  ReplyRecord record;
  if (const Result r = ExchangeForReply(link, CommandText("LoadProject"), "LoadProject", record); r != KRO_OK)
    return r;
  // A reply without any field carries not even a code, which an empty text would read as 0.
  if (record.body.empty()) return KRO_E_COMMUNICATION;
  const FieldReply reply(std::move(record.body));
  if (const Result code = reply.code(); code != KRO_OK) return code;
  if (const Result r = CheckLoadProjectReply(reply); r != KRO_OK) return r;

  link.useUserLocale();
  const std::string projectFile = ProjectPath(projectDirectory, ProjectFileName(projectName));
  for (std::size_t at = 1; at + 2 < reply.size(); at += 3) {
    const std::string target = at == 1 ? projectFile : ProjectPath(projectDirectory, reply[at]);
    if (const Result r = StoreAndVerify(target, reply[at + 1], reply[at + 2]); r != KRO_OK) return r;
  }
  try {
    if (const Result r = FetchSeparateFiles(link, projectDirectory, projectFile); r != KRO_OK) return r;
  } catch (const ProjectFileError&) {
    return KRO_E_LISTS_NOT_LOADED;
  }
  return LoadProjectLists(link.projectLists(), projectFile);
}

Result PrjDownload(LinkState& link, const char* directory, const char* projectName) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero, true); r != KRO_OK) return r;
  // The project file goes out named after the project.
  if (AnyNull(directory, projectName) || !IsFieldName(projectName)) return KRO_E_INVALID_ARGUMENT;
  const std::string projectDirectory = ProjectPath(directory, projectName);
  const std::string projectFileName = ProjectFileName(projectName);
  const std::string projectFile = ProjectPath(projectDirectory, projectFileName);
  if (!FileExists(projectFile)) return KRO_E_PROJECT_MISSING;

  std::vector<std::string> sendList{projectFileName};
  // The project's files are looked up in one listing of its directory: the check, the send
  // list and the reads would otherwise take the status of each file three times.
  const DirectoryListing listing(projectDirectory);
  // And the project file is read once for the check and the lists, as the check would read it.
  std::optional<ProjectDocument> document;
  try {
    document.emplace(ProjectDocument::Read(projectFile, ProjectReading::kAsStored));
  } catch (const std::exception& e) {
    WriteLine(e.what());
    return KRO_E_PROJECT_CHECK_UNREADABLE;
  }
  if (const Result r = CheckProjectFiles(projectFile, *document, &listing); r != KRO_OK) return r;
  if (const Result r = LoadProjectLists(link.projectLists(), *document); r != KRO_OK) return r;
  const ProjectLists& lists = link.projectLists();
  AppendTextFiles(projectDirectory, listing, lists, sendList);

  // The inline files are read and checked before the controller hears of the download, so a
  // file that cannot travel leaves it untouched.
  link.useUserLocale();
  std::string downProject;
  if (const Result r = DownProjectFrame(projectDirectory, sendList, downProject, &listing); r != KRO_OK) return r;

  if (const Result r = ExchangeForCode(link, CommandText("BackUpProject"), "BackUpProject"); r != KRO_OK) return r;
  if (const Result r = SendSeparateFiles(link, projectDirectory, lists); r != KRO_OK) return r;
  if (const Result r = ExchangeDownProject(link, downProject); r != KRO_OK) return r;
  link.withStatus([](StatusState& status) { status.tasks.clear(); });
  return KRO_OK;
}

Result SendProjectFiles(LinkState& link, const std::string& directory, const std::vector<std::string>& sendList) {
  link.useUserLocale();
  std::string frame;
  if (const Result r = DownProjectFrame(directory, sendList, frame); r != KRO_OK) return r;
  return ExchangeDownProject(link, frame);
}

}  // namespace kro
