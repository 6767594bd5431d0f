// Programs of a project: prg new|copy|rename|delete|type. Each changes the program files in a
// project directory DIR and its project file through the library, which does so on the PC
// alone when it is not connected and sends the changed files to the controller when it is;
// like project new, kroctl connects only when it has a port and --offline does not say
// otherwise.
//
// The library judges some names by its program list, which only a project upload or download
// in the same process fills, and each kroctl run is a process of its own. So kroctl reads the
// project file first and refuses a name the project lists already (new, and the new name of
// copy and rename) or does not list (the others), and a file that new or copy would replace,
// with the code the library gives for the same fault. prg delete needs the list itself:
// --download sends the project first, which loads it.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "kro.h"
#include "project_programs.h"

namespace kro::cli {

namespace fs = std::filesystem;

namespace {

// What kroctl read of the project before the library was called.
struct Before {
  std::optional<std::string> text;                     // the project file, when readable
  std::optional<std::vector<ListedProgram>> programs;  // what it lists, when kroctl can tell
};

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// One prg call: the project, the words that name it in messages, and the checks before it.
class Operation {
 public:
  Operation(Context& ctx, std::size_t names) : ctx_(ctx), project_(LocateProgramProject(ctx.args().at(0))) {
    detail_ = project_.directory;
    for (std::size_t i = 1; i <= names; ++i) {
      CheckProgramName(ctx.args().at(i), i == 1 ? "NAME" : "NEW");
      detail_ += " " + ctx.args().at(i);
    }
    if (names == 2 && ctx.args().at(1) == ctx.args().at(2)) throw UsageError("NEW must differ from NAME");
    send_ = !ctx.args().flag("offline") && ctx.hasPort();
  }

  const ProgramProject& project() const { return project_; }
  bool sends() const { return send_; }
  const char* directory() const { return project_.directory.c_str(); }

  // Reads the project file; a missing one is refused as the library refuses it.
  void readProject() {
    std::error_code error;
    if (!fs::is_regular_file(project_.projectFile, error))
      refuse(KRO_E_PROJECT_FILE_NOT_FOUND, "no project file " + project_.projectFile);
    before_.text = ReadText(project_.projectFile);
    if (before_.text) before_.programs = ListedPrograms(*before_.text);
  }

  // The entry of `name`, when kroctl could read the list and it holds the name.
  const ListedProgram* listed(const std::string& name) const {
    return before_.programs ? FindListed(*before_.programs, name) : nullptr;
  }
  void requireListed(const std::string& name) const {
    if (before_.programs && listed(name) == nullptr)
      refuse(KRO_E_PROJECT_MISSING, project_.fileName + " lists no program " + name);
  }
  void requireUnlisted(const std::string& name) const {
    if (listed(name) != nullptr) refuse(KRO_E_PROGRAM_EXISTS, project_.fileName + " lists " + name + " already");
  }
  // The library replaces an existing file of a new program; kroctl keeps the user's file.
  void requireNoFile(const std::string& name, std::string_view what) const {
    std::error_code error;
    const std::string path = PathInProject(project_, name);
    if (fs::exists(path, error))
      refuse(KRO_E_PROGRAM_EXISTS, path + " exists and " + std::string(what) + "; move it aside first");
  }

  void connectIfSending() {
    if (send_) ctx_.connect();
  }

  // Checks the library's result. On a failure after the PC's project file has changed (a
  // send that failed), the error says so: the library undoes nothing.
  void finish(std::uint32_t code, std::string hint = {}) const {
    if (code == KRO_OK) return;
    try {
      ctx_.check(code, detail_);
    } catch (const Failure& failure) {
      std::vector<std::string> notes;
      if (!failure.reason().empty()) notes.push_back(failure.reason());
      if (!hint.empty()) notes.push_back(std::move(hint));
      if (send_ && before_.text && ReadText(project_.projectFile) != before_.text)
        notes.push_back("this PC's project has changed; 'kroctl project download' sends it whole");
      std::string reason;
      for (const std::string& note : notes) reason += (reason.empty() ? "" : "; ") + note;
      throw Failure(failure.what(), failure.code(), reason);
    }
  }

  // The record printed on success: the given fields, then the project file and whether the
  // controller was sent the change.
  void report(std::vector<std::pair<std::string, Json>> fields, std::vector<std::string> texts) const {
    fields.emplace_back("project-file", Json(project_.projectFile));
    texts.push_back(project_.projectFile);
    fields.emplace_back("sent", Json(send_));
    texts.push_back(send_ ? "yes" : "no");
    if (ctx_.json()) {
      ctx_.out().object(Json::Object(fields));
      return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) ctx_.out().field(fields[i].first, texts[i]);
  }

  [[noreturn]] void refuse(std::uint32_t code, std::string reason) const {
    throw Failure(std::string(ctx_.command().name) + " " + detail_, code, std::move(reason));
  }

 private:
  Context& ctx_;
  ProgramProject project_;
  std::string detail_;
  bool send_ = false;
  Before before_;
};

void New(Context& ctx) {
  Operation op(ctx, 1);
  const std::string& name = ctx.args().at(1);
  op.readProject();
  op.requireUnlisted(name);
  op.requireNoFile(name, "would be emptied");
  op.connectIfSending();
  op.finish(KRO_LinkPrgNew(ctx.link(), op.directory(), name.c_str()));
  const std::string source = PathInProject(op.project(), name);
  op.report({{"program", name}, {"source", source}}, {name, source});
}

void Copy(Context& ctx) {
  Operation op(ctx, 2);
  const std::string& name = ctx.args().at(1);
  const std::string& copy = ctx.args().at(2);
  op.readProject();
  op.requireListed(name);
  op.requireUnlisted(copy);
  op.requireNoFile(copy, "would be replaced by the copy");
  op.connectIfSending();
  op.finish(KRO_LinkPrgCopy(ctx.link(), op.directory(), name.c_str(), copy.c_str()));
  const std::string source = PathInProject(op.project(), copy);
  op.report({{"program", copy}, {"from", name}, {"source", source}}, {copy, name, source});
}

void Rename(Context& ctx) {
  Operation op(ctx, 2);
  const std::string& name = ctx.args().at(1);
  const std::string& renamed = ctx.args().at(2);
  op.readProject();
  op.requireListed(name);
  op.requireUnlisted(renamed);
  op.connectIfSending();
  op.finish(KRO_LinkPrgRename(ctx.link(), op.directory(), name.c_str(), renamed.c_str()));
  const std::string source = PathInProject(op.project(), renamed);
  op.report({{"program", renamed}, {"from", name}, {"source", source}}, {renamed, name, source});
}

void Delete(Context& ctx) {
  Operation op(ctx, 1);
  const std::string& name = ctx.args().at(1);
  const bool download = ctx.args().flag("download");
  if (download && !op.sends())
    throw UsageError("--download sends the project to the controller: give a port (--port or $KROCTL_PORT) "
                     "and no --offline");
  op.readProject();
  op.requireListed(name);
  const ListedProgram* entry = op.listed(name);
  // The library lists an encrypted program under its encrypted source's name, which no entry
  // bears, so it can neither find nor remove it.
  if (entry != nullptr && entry->encrypted)
    op.refuse(KRO_E_PROJECT_MISSING, name + " is encrypted, and the library knows it by its .enc name only");
  op.connectIfSending();
  if (download)
    ctx.check(KRO_LinkPrjDownload(ctx.link(), op.project().parent.c_str(), op.project().name.c_str()),
              op.project().directory + " (project download)");
  std::string hint;
  if (!download)
    hint = std::string("the library knows a project's programs only after a project download in the same run: ") +
           (op.sends() ? "give --download" : "give a port and --download");
  op.finish(KRO_LinkPrgDelete(ctx.link(), op.directory(), name.c_str()), hint);
  op.report({{"program", name}}, {name});
}

void Type(Context& ctx) {
  Operation op(ctx, 1);
  const std::string& name = ctx.args().at(1);
  const std::int32_t type = ParseTaskType(ctx.args().at(2));
  op.readProject();
  op.requireListed(name);
  op.connectIfSending();
  op.finish(KRO_LinkSetPrgType(ctx.link(), op.directory(), name.c_str(), type));
  op.report({{"program", name}, {"task-type", Json(static_cast<std::int64_t>(type))}}, {name, std::to_string(type)});
}

const OptionRule kOffline = {"offline", "", "change the project on this PC only, even with a port"};

}  // namespace

std::vector<Command> PrgCommands() {
  // DIR stays on this PC; the program names are file names the controller is sent.
  constexpr std::size_t kDir = 0;
  return {
      OneController({"prg new", "DIR NAME", "add an empty program to a project",
       "Adds program NAME (a source file name, as Main.bas) to the project in directory DIR\n"
       "(whose project file is DIR/LAST.kroprj, LAST being DIR's last component): creates the\n"
       "empty file DIR/NAME and appends an entry with task type 0 to the project file.\n"
       "Refused when the project file lists NAME already, or when DIR/NAME exists (it would\n"
       "be emptied). With a controller port (--port or $KROCTL_PORT) kroctl connects and the\n"
       "new file and the project file are sent to the controller too; without one, or with\n"
       "--offline, only this PC's project changes. Prints the program, its source file, the\n"
       "project file and whether the controller was sent the change (\"sent: yes\" or \"no\").",
       {"kroctl prg new ./projects/demo Main.bas --offline", "kroctl --port 8001 prg new ./projects/demo Main.bas"},
       {kOffline}, 2, 2, New, kDir, true},
       "it changes one project on this PC"),
      OneController({"prg copy", "DIR NAME NEW", "copy a program of a project",
       "Copies program NAME of the project in DIR as NEW, with an entry of its own (task type\n"
       "0). NAME must be listed in the project file and its file present; NEW must be neither\n"
       "listed nor present as a file. Connects as 'prg new' does and prints the new program,\n"
       "the program it was copied from, its source file, the project file and \"sent\".",
       {"kroctl prg copy ./projects/demo Main.bas Spare.bas --offline"}, {kOffline}, 3, 3, Copy, kDir, true},
       "it changes one project on this PC"),
      OneController({"prg rename", "DIR OLD NEW", "rename a program of a project",
       "Renames program OLD of the project in DIR, and its companion (OLD with its last four\n"
       "characters replaced by \".xml\"), to NEW; the entry keeps its attributes and moves to\n"
       "the end of the project's programs. OLD must be listed and its file present; NEW must\n"
       "be neither listed nor present as a file. Connects as 'prg new' does and prints the\n"
       "new name, the old one, the source file, the project file and \"sent\".",
       {"kroctl prg rename ./projects/demo Main.bas Cell.bas --offline"}, {kOffline}, 3, 3, Rename, kDir, true},
       "it changes one project on this PC"),
      OneController({"prg delete", "DIR NAME", "remove a program from a project",
       "Removes program NAME from the project file in DIR; its source and companion files\n"
       "stay on the disk. The library removes only a program it knows from a project upload\n"
       "or download in the same run, and each kroctl run is a run of its own: without\n"
       "--download the library refuses every name (\"project or program missing\"), offline\n"
       "always. With --download kroctl connects, first sends the whole project in DIR (as\n"
       "'kroctl project download' does, making the controller's project this PC's), then\n"
       "removes the program and sends the project file. Encrypted programs cannot be removed\n"
       "so. Prints the program, the project file and \"sent\".",
       {"KROCTL_PORT=8001 kroctl prg delete ./projects/demo Spare.bas --download"},
       {kOffline, {"download", "", "send the project first, so that the library knows its programs"}}, 2, 2, Delete,
       kDir, true},
       "it changes one project on this PC"),
      OneController({"prg type", "DIR NAME TYPE", "set a program's task type",
       "Sets the task type of program NAME in the project file in DIR to TYPE, a signed\n"
       "32-bit decimal number (-2147483648 to 2147483647). NAME must be listed and its file\n"
       "present. Connects as 'prg new' does and prints the program, the task type, the\n"
       "project file and \"sent\".",
       {"kroctl prg type ./projects/demo Main.bas 1 --offline"}, {kOffline}, 3, 3, Type, kDir, true},
       "it changes one project on this PC"),
  };
}

}  // namespace kro::cli
