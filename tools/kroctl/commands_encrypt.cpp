// Encryption on this PC: encrypt file|project. Both call the library's encryption, which needs
// no connection, so these commands never connect and need no port. The key is read as the lock
// password is, never from the command line or the environment, and confirmed on a terminal.
//
// The library reports nothing of what it made of a project, so kroctl works it out: before the
// call from SRC (what each file will become), after it from DST (what each file is, with the
// digests the project file records).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "encrypt_plan.h"
#include "kro.h"
#include "password.h"

namespace kro::cli {

namespace fs = std::filesystem;

namespace {

// The buffer KRO_FileEnCrypt writes the digest into, and the longest key of a project.
constexpr std::size_t kDigestBuffer = 112;
constexpr std::size_t kLongestProjectKey = 256;

std::string ReadKey() { return ReadSecret("Key: ", "key", "Key again: "); }

// True when both paths name one place, the second existing or not: as the library judges a
// copy onto itself.
bool SamePlace(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(b, error) && fs::equivalent(a, b, error)) return true;
  const fs::path ca = fs::weakly_canonical(a, error);
  if (error) return false;
  const fs::path cb = fs::weakly_canonical(b, error);
  return !error && ca == cb;
}

// One encrypt call: the words that name it in messages, and the faults kroctl explains.
class Operation {
 public:
  Operation(const Context& ctx, std::string source, std::string destination, std::size_t longestKey)
      : ctx_(ctx), source_(std::move(source)), destination_(std::move(destination)), longestKey_(longestKey) {}

  [[noreturn]] void refuse(std::uint32_t code, std::string reason) const {
    throw Failure(std::string(ctx_.command().name) + " " + source_ + " " + destination_, code, std::move(reason));
  }

  // Reads the key; one the library would misread is refused before it is called.
  std::string key() const {
    std::string key = ReadKey();
    if (key.find('\0') != std::string::npos) refuse(KRO_E_INVALID_ARGUMENT, *KeyProblem(key, longestKey_));
    return key;
  }

  // The library's verdict; for an invalid argument kroctl tells which one, and
  // `missingReason` says what a KRO_E_FILE_MISSING means.
  void finish(std::uint32_t code, const std::string& key, std::string missingReason = {}) const {
    if (code == KRO_OK) return;
    std::string reason;
    if (code == KRO_E_INVALID_ARGUMENT) {
      if (const auto problem = KeyProblem(key, longestKey_))
        reason = *problem;
      else if (SamePlace(source_, destination_))
        reason = "DST is SRC itself";
    } else if (code == KRO_E_FILE_MISSING) {
      reason = std::move(missingReason);
    }
    refuse(code, reason);
  }

 private:
  const Context& ctx_;
  std::string source_;
  std::string destination_;
  std::size_t longestKey_;
};

void File(Context& ctx) {
  const std::string& source = ctx.args().at(0);
  const std::string& destination = ctx.args().at(1);
  Operation op(ctx, source, destination, 0);
  // Refused before the key is asked for, with the library's code for the same fault.
  std::error_code error;
  if (!fs::exists(source, error)) op.refuse(KRO_E_SOURCE_MISSING, "no file " + source);
  const std::string key = op.key();
  char digest[kDigestBuffer] = {};
  op.finish(KRO_FileEnCrypt(source.c_str(), destination.c_str(), key.c_str(), digest), key);
  digest[kDigestBuffer - 1] = '\0';
  if (ctx.json())
    ctx.out().object(Json::Object({{"source", source}, {"destination", destination}, {"digest", digest}}));
  else
    ctx.out().line(digest);
}

std::optional<std::vector<ListedProgram>> ReadListedPrograms(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ListedPrograms(text.str());
}

void Project(Context& ctx) {
  const std::string& source = ctx.args().at(0);
  const CopyLocation copy = LocateCopy(ctx.args().at(1));
  const ProgramSelection selection = SelectPrograms(ctx.args().options("program"), ctx.args().flag("none"));
  Operation op(ctx, source, ctx.args().at(1), kLongestProjectKey);

  // Refused before the key is asked for, with the library's codes for the same faults; a
  // --program that names no program source the library would ignore, leaving the program
  // plain in the copy.
  std::error_code error;
  if (!fs::exists(source, error)) op.refuse(KRO_E_PROJECT_MISSING, "no directory " + source);
  const std::vector<PlannedFile> plan = PlanEncryption(source, selection, copy.fileName);
  if (const std::vector<std::string> unmatched = UnmatchedPrograms(plan, selection); !unmatched.empty())
    op.refuse(KRO_E_SOURCE_MISSING, source + " holds no program source " + unmatched.front());

  const std::string key = op.key();
  std::vector<const char*> names;
  for (const std::string& name : selection.names) names.push_back(name.c_str());
  names.push_back(nullptr);  // so that --none hands the library an array, of no names
  // The library makes DST, one level, and no directory above it.
  const std::string parent = fs::path(copy.directory).parent_path().string();
  std::string missing;
  if (!parent.empty() && !fs::is_directory(parent, error))
    missing = "no directory " + parent + " to make DST in";
  op.finish(KRO_PrjEncrypt(source.c_str(), copy.directory.c_str(), selection.every ? nullptr : names.data(),
                           static_cast<std::int32_t>(selection.names.size()), key.c_str()),
            key, missing);

  std::vector<CopiedFile> files;
  const bool hasProjectFile = std::any_of(plan.begin(), plan.end(),
                                          [](const PlannedFile& f) { return f.outcome == Outcome::kProjectFile; });
  try {
    files = MarkOutcomes(ListFiles(copy.directory), plan, source,
                         hasProjectFile ? ReadListedPrograms(copy.projectFile) : std::nullopt);
  } catch (const ToolError& failure) {
    throw ToolError("encrypt project: the copy is written, but " + std::string(failure.what()));
  }

  const bool show = !ctx.args().flag("quiet");
  const std::string label(ctx.command().name);
  std::uint64_t bytes = 0;
  std::uint64_t counts[4] = {};
  Json list = Json::Array({});
  for (const CopiedFile& file : files) {
    bytes += file.file.size;
    ++counts[static_cast<int>(file.outcome)];
    if (show) std::fprintf(stderr, "%s\n", OutcomeLine(label, file).c_str());
    Json entry = Json::Object({{"name", file.file.name},
                               {"size", file.file.size},
                               {"md5", file.file.md5},
                               {"result", Json(OutcomeWord(file.outcome))}});
    if (!file.source.empty()) entry.add("source", Json(file.source));
    if (!file.digest.empty()) entry.add("digest", Json(file.digest));
    list.push(std::move(entry));
  }
  std::fflush(stderr);
  const auto count = [&](Outcome outcome) { return counts[static_cast<int>(outcome)]; };
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"directory", copy.directory},
                                   {"project-file", hasProjectFile ? Json(copy.projectFile) : Json()},
                                   {"files", std::move(list)},
                                   {"encrypted", count(Outcome::kEncrypted)},
                                   {"copied", count(Outcome::kCopied)},
                                   {"kept", count(Outcome::kKept)},
                                   {"bytes", bytes}}));
  } else {
    ctx.out().field("directory", copy.directory);
    ctx.out().field("project-file", hasProjectFile ? copy.projectFile : "none");
    ctx.out().field("encrypted", std::to_string(count(Outcome::kEncrypted)));
    ctx.out().field("copied", std::to_string(count(Outcome::kCopied)));
    ctx.out().field("kept", std::to_string(count(Outcome::kKept)));
    ctx.out().field("files", std::to_string(files.size()));
    ctx.out().field("bytes", std::to_string(bytes));
  }
}

}  // namespace

std::vector<Command> EncryptCommands() {
  return {
      {"encrypt file", "SRC DST", "encrypt a program source on this PC",
       "Encrypts the file SRC as DST with a key (missing directories of DST are made, an\n"
       "existing DST is replaced) and prints the digest of the plain source: the value a\n"
       "project file records as a program's EncyptionCRC (8 hexadecimal digits with the\n"
       "encryption library shipped here). The key is asked for twice at a prompt without\n"
       "echo, or read as the first line of standard input when that is not a terminal (a\n"
       "trailing carriage return is dropped, as the simulator reads its --key-file); it is\n"
       "never taken from the command line or the environment. It must hold at least 4 bytes.\n"
       "No controller is involved: kroctl neither connects nor needs a port.",
       {"kroctl encrypt file ./projects/demo/Main.bas ./out/Main.enc < ~/.kro-key",
        "printf '%s\\n' \"$key\" | kroctl encrypt file Main.bas Main.enc"},
       {}, 2, 2, File, kEveryArgument, true},
      {"encrypt project", "SRC DST", "write an encrypted copy of a project",
       "Writes an encrypted copy of the project directory SRC into DST (made, one level, when\n"
       "missing). Each selected program source (a file whose name ends exactly in \".bas\")\n"
       "becomes NAME.enc, encrypted with the key; every other file at SRC's top is copied\n"
       "(subdirectories are skipped), replacing a file of its name in DST. The project file\n"
       "takes DST's last component as its name (./secret/demo gets demo.kroprj), is marked\n"
       "Encryption=\"1\", and records for each program the digest of its plain source as\n"
       "EncyptionCRC (\"0\" for a program left plain). Without --program every program source\n"
       "is encrypted; with --program only those named (file names in SRC, each of which must\n"
       "be there); with --none none (a plain copy marked as encrypted). The key is read as\n"
       "for 'encrypt file' and must hold 4 to 256 bytes. No controller is involved.\n"
       "Then each file of DST is listed on standard error with its size, its MD5 digest and\n"
       "what became of it: \"encrypted from NAME.bas digest D\", \"copied\", \"project-file from\n"
       "OLD.kroprj\", or \"kept\": a file that was there and that the call did not write (a\n"
       "plain source among them would travel with the copy: encrypt into an empty DST).\n"
       "Then the directory, the project file, the counts of encrypted, copied and kept files,\n"
       "the count of files and their bytes are printed.",
       {"kroctl encrypt project ./projects/demo ./secret/demo < ~/.kro-key",
        "kroctl encrypt project ./projects/demo ./secret/demo --program Main.bas --program Cell.bas"},
       {{"program", "NAME", "encrypt this program source only (repeatable)"},
        {"none", "", "encrypt no program: copy them plain"}},
       2, 2, Project, kEveryArgument, true},
  };
}

}  // namespace kro::cli
