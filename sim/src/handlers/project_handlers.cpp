// Projects: LoadProject, BackUpProject, DownFileUncheck, DownProject.
//
// A host downloads a project as BackUpProject, then its libraries and encrypted sources one by
// one with DownFileUncheck, then the project file and its text files inline in one DownProject.
// The BackUpProject starts a draft on the connection; the files that follow go into it, and
// the DownProject adds its own and puts the whole in the place of the stored project, or
// drops all of it. A project sent with DownProject alone (a new project) takes a draft of its
// own. LoadProject hands back the project file and the text files inline; the host fetches
// the rest by name with GetFileInfo and LoadFileContext, which find them in the project.
#include <utility>

#include "handlers/handlers.h"
#include "project_contents.h"
#include "wire/hex.h"
#include "wire_format.h"

namespace kro::sim::handlers {

namespace {

// The LoadProject reply is held whole in memory on both sides; a project that came in one
// DownProject fits in a command text, and so in this.
constexpr std::size_t kMaxProjectReply = 64u << 20;

// A name at the top of a project that is a project file ("demo.kroprj", in any case).
bool IsProjectFileName(std::string_view name) {
  return name.find('/') == std::string_view::npos && FileStore::HasExtension(name, FileStore::kProjectExtension);
}

// The stored project's files that travel inline, the project file first; read while the
// project is held still, so they are all of one project.
Code ReadInlineFiles(const FileStore& store, std::vector<std::pair<std::string, std::string>>& files) {
  const auto project = store.readProject();
  if (!project) return kNotFound;
  auto text = project->read(project->fileName());
  if (!text) return kNotFound;
  // A project file that single files have made unreadable, or that came into the area some
  // other way, has no programs to go by.
  const auto contents = ReadProjectContents(*text);
  if (!contents) return kBadProject;
  files.emplace_back(project->fileName(), std::move(*text));
  for (const std::string& name : InlineFileNames(*contents)) {
    if (auto content = project->read(name)) files.emplace_back(name, std::move(*content));
  }
  return kOk;
}

Code ProjectReply(const FileStore& store, std::string& reply) {
  std::vector<std::pair<std::string, std::string>> files;
  if (const Code code = ReadInlineFiles(store, files); code != kOk) return code;
  reply = "LoadProject|" + ToHex8(kOk);
  for (const auto& [name, content] : files) {
    // Split at every separator, a file that holds one would shift every field after it.
    if (content.find('|') != std::string::npos) return kInlineSeparator;
    if (reply.size() + name.size() + content.size() + 35 > kMaxProjectReply) return kTooLarge;
    reply.append("|").append(name).append("|").append(content).append("|").append(DigestOf(content));
  }
  return kOk;
}

// Checks the DownProject's triples and the project file they begin with, then stores them in
// `draft` and commits it. Every check comes before the first file is written, so a refused
// project leaves nothing, and the draft, with whatever DownFileUncheck put into it, goes.
Code StoreProject(const Request& r, const FileStore& store, std::unique_ptr<FileStore::ProjectDraft> draft) {
  const std::vector<std::string_view>& f = r.fields;
  if (f.empty() || f.size() % 3 != 0) return kBadArgument;
  for (std::size_t at = 0; at < f.size(); at += 3) {
    if (!FileStore::IsValidName(f[at]) || !IsDigestText(f[at + 2])) return kBadArgument;
  }
  for (std::size_t at = 0; at < f.size(); at += 3) {
    if (DigestOf(f[at + 1]) != f[at + 2]) return kDigestMismatch;
  }
  // The project file first, and no other beside it: the area holds one.
  if (!IsProjectFileName(f[0])) return kBadProject;
  for (std::size_t at = 3; at < f.size(); at += 3) {
    if (IsProjectFileName(f[at])) return kBadProject;
  }
  const auto contents = ReadProjectContents(f[1]);
  if (!contents) return kBadProject;
  // Names the project file makes the controller look up later must be names it could store.
  for (const std::string& name : NamedFiles(*contents)) {
    if (!FileStore::IsValidName(name)) return kBadArgument;
  }
  if (!draft) draft = store.draftProject();
  if (!draft) return kStoreFailed;
  for (std::size_t at = 0; at < f.size(); at += 3) {
    if (!draft->add(f[at], f[at + 1])) return kStoreFailed;
  }
  return draft->commit() ? kOk : kStoreFailed;
}

}  // namespace

void LoadProject(const Request& r, HandlerContext& c, CommandStream& s) {
  // "LoadProject|00000000|name|content|digest|...", no separator after the last digest: the
  // host splits the reply at every "|" and takes what follows the code as whole triples.
  std::string reply;
  const Code code = ProjectReply(c.store, reply);
  s.reply(code == kOk ? reply : CodeReply(r.name, code));
}

void BeginProjectDownload(const Request& r, HandlerContext& c, CommandStream& s) {
  // A download begun before and never finished is given up.
  c.connection.projectDownload.reset();
  c.connection.projectDownload = c.store.draftProject();
  s.reply(CodeReply(r.name, c.connection.projectDownload ? kOk : kStoreFailed));
}

void DownFileUnchecked(const Request& r, HandlerContext& c, CommandStream& s) {
  // During a download the file belongs to the project on its way in, named as in the project;
  // otherwise it is a file sent on its own, as with DownFile. Its digest is checked all the
  // same.
  const bool downloading = c.connection.projectDownload != nullptr;
  const Code code = ReceiveFile(r, c, s, [&](std::string_view name, std::unique_ptr<FileStore::Receipt>& receipt) {
    if (!downloading) return StoreSingleFile(c, name, receipt);
    if (IsProjectFileName(name)) return kBadProject;  // the project file comes with DownProject
    receipt = c.connection.projectDownload->receive(name);
    return receipt ? kOk : kStoreFailed;
  });
  // A project that lost a file is no project: the host gives up on a refused file, and a later
  // DownProject must not take what was left of this one. Gone before the host hears of it.
  if (downloading && code != kOk) c.connection.projectDownload.reset();
  s.reply(CodeReply(r.name, code));
}

void DownloadProject(const Request& r, HandlerContext& c, CommandStream& s) {
  s.reply(CodeReply(r.name, StoreProject(r, c.store, std::move(c.connection.projectDownload))));
}

}  // namespace kro::sim::handlers
