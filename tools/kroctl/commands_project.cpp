// Projects: project new|download|upload. A project is a directory on the PC, DIR/NAME, with
// its project file NAME.kroprj; download sends it to the controller, upload fetches the
// controller's. The library reports nothing while a project travels, so kroctl shows no
// progress during the call and, once it has succeeded, lists what the project directory holds.
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "kro.h"
#include "project_files.h"

namespace kro::cli {

namespace {

ProjectLocation Locate(const Context& ctx) { return LocateProject(ctx.args().at(0), ctx.args().at(1)); }

void New(Context& ctx) {
  const ProjectLocation project = Locate(ctx);
  // The library creates the project on the PC only when it is not connected. kroctl connects
  // when it has a port to connect to and --offline does not say otherwise; a port that does
  // not answer is a failure, never a quiet fall-back to the PC alone.
  const bool send = !ctx.args().flag("offline") && ctx.hasPort();
  if (send) ctx.connect();
  ctx.check(KRO_LinkPrjNew(ctx.link(), project.directory.c_str(), project.name.c_str()), project.shown);
  const std::string file = project.shown + "/" + project.fileName;
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"directory", project.shown}, {"project-file", file}, {"sent", send}}));
  } else {
    ctx.out().field("directory", project.shown);
    ctx.out().field("project-file", file);
    ctx.out().field("sent", send ? "yes" : "no");
  }
}

// The report after a transfer: each file on standard error (unless --quiet), as pull shows
// its bar there, then the directory, the file count and their bytes on standard output.
// `before`, when given, is what the directory held before the call, and marks each file.
void Report(Context& ctx, const ProjectLocation& project, const std::vector<LocalFile>* before) {
  const std::string label(ctx.command().name);
  std::vector<LocalFile> files;
  try {
    files = ListFiles(project.path);
  } catch (const ToolError& error) {
    throw ToolError(label + ": the project has travelled, but " + error.what());
  }
  const bool show = !ctx.args().flag("quiet");
  std::uint64_t bytes = 0;
  Json list = Json::Array({});
  for (const LocalFile& file : files) {
    bytes += file.size;
    std::optional<Change> change;
    if (before != nullptr) change = ChangeOf(file, *before);
    if (show) ctx.out().note(FileLine(label, file, change));
    Json entry = Json::Object({{"name", file.name}, {"size", file.size}, {"md5", file.md5}});
    if (change) entry.add("change", Json(ChangeWord(*change)));
    list.push(std::move(entry));
  }
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"directory", project.shown},
                                   {"files", std::move(list)},
                                   {"bytes", bytes}}));
  } else {
    ctx.out().field("directory", project.shown);
    ctx.out().field("files", std::to_string(files.size()));
    ctx.out().field("bytes", std::to_string(bytes));
  }
}

void Download(Context& ctx) {
  const ProjectLocation project = Locate(ctx);
  ctx.connect();
  ctx.check(KRO_LinkPrjDownload(ctx.link(), project.directory.c_str(), project.name.c_str()), project.shown);
  Report(ctx, project, nullptr);
}

void Upload(Context& ctx) {
  const ProjectLocation project = Locate(ctx);
  std::vector<LocalFile> before;
  try {
    before = ListFiles(project.path);
  } catch (const ToolError& error) {
    throw ToolError("project upload: " + std::string(error.what()));
  }
  ctx.connect();
  ctx.check(KRO_LinkPrjUpload(ctx.link(), project.directory.c_str(), project.name.c_str()), project.shown);
  Report(ctx, project, &before);
}


}  // namespace

std::vector<Command> ProjectCommands() {
  // DIR stays on this PC; NAME names the project file that the controller is sent.
  constexpr std::size_t kDir = 0;
  return {
      OneController({"project new", "DIR NAME", "create an empty project",
       "Creates the project directory DIR/NAME (DIR must exist; missing levels of a NAME with\n"
       "separators are made) and in it a project file that lists no programs, named after\n"
       "NAME's last component with \".kroprj\"; an existing project file is replaced.\n"
       "With a controller port (--port or $KROCTL_PORT) kroctl connects and the new project\n"
       "file is sent to the controller too; without one, or with --offline, the project is\n"
       "created on this PC only. Prints the project directory, the project file and whether\n"
       "it was sent (\"sent: yes\" or \"sent: no\").",
       {"kroctl project new ./projects demo --offline", "kroctl --port 8001 project new ./projects demo"},
       {{"offline", "", "create the project on this PC only, even with a port"}}, 2, 2, New, kDir, true},
       "it creates one project directory on this PC"),
      {"project download", "DIR NAME", "send a project to the controller",
       "Sends the project in DIR/NAME to the controller. The library checks that every file\n"
       "its project file NAME.kroprj names is there, then sends the custom libraries and the\n"
       "encrypted sources one at a time and the project file with its text files in one\n"
       "command, each checked by its MD5 digest. Refused while the controller is locked.\n"
       "Nothing is shown while the project travels (the library reports no progress). Once\n"
       "the controller has taken it, each file of the project directory is listed on\n"
       "standard error with its size and MD5 digest (also files the project file does not\n"
       "name, which are not sent), then the directory, the count of files and their bytes\n"
       "are printed.",
       {"kroctl project download ./projects demo"}, {}, 2, 2, Download, kDir},
      OneController({"project upload", "DIR NAME", "fetch the controller's project",
       "Fetches the controller's project into DIR/NAME (DIR must exist; DIR/NAME is made,\n"
       "one level, when missing), its project file stored as NAME.kroprj, each file checked\n"
       "by its MD5 digest. Files of the directory that the project does not hold stay.\n"
       "Nothing is shown while the project travels (the library reports no progress). Once\n"
       "it has arrived, each file of the project directory is listed on standard error with\n"
       "its size, MD5 digest and what the upload did to it (\"new\", \"changed\" or\n"
       "\"unchanged\", by its content before and after), then the directory, the count of\n"
       "files and their bytes are printed.",
       {"kroctl project upload ./backup demo"}, {}, 2, 2, Upload, kDir},
       "it fetches into one project directory on this PC"),
  };
}

}  // namespace kro::cli
