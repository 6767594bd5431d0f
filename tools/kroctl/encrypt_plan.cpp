/*
 * Works out, from directory listings and file contents alone, what an encrypted copy of a project
 * will contain and what it did contain afterwards. SelectPrograms and LocateCopy turn the
 * arguments into a selection and a destination, and PlanEncryption maps each source file to a
 * target name and an outcome. UnmatchedPrograms checks the selection against that plan, and
 * MarkOutcomes later matches the destination's files to it by target name. The plan must therefore
 * be built with the same selection and project file name as the copy itself. No state is kept
 * between the calls.
 */
#include "encrypt_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "arguments.h"
#include "files/local_paths.h"
#include "project/project_file.h"
#include "session.h"

namespace kro::cli {

namespace fs = std::filesystem;

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// KeyProblem compares with this constant but spells the 4 out in its message, so the two have to
// change together.
constexpr std::size_t kShortestKey = 4;

}  // namespace

bool IsProgramSource(std::string_view fileName) {
  // By the library's own rule: the text from the last dot, so ".bas" is one and "Main.BAS" has
  // another extension.
  return ExtensionOf(fileName) == ".bas";
}

// With neither argument, "every" stays true and the names are not consulted. With --none it turns
// false while the list stays empty, which selects nothing.
ProgramSelection SelectPrograms(const std::vector<std::string>& programs, bool none) {
  ProgramSelection selection;
  if (none && !programs.empty()) throw UsageError("--none and --program exclude each other");
  if (!none && programs.empty()) return selection;
  selection.every = false;
  for (const std::string& name : programs) {
    if (name.empty()) throw UsageError("--program must not be empty");
    // Tested before the extension, because "sub/Main.bas" ends in ".bas" and would otherwise pass,
    // yet could never equal a bare file name in the plan.
    if (std::any_of(name.begin(), name.end(), IsPathSeparator))
      throw UsageError("--program must name a file of SRC without a directory, not " + Quoted(name));
    if (!IsProgramSource(name))
      throw UsageError("--program must name a program source, a file name ending in \".bas\" (as Main.bas), not " +
                       Quoted(name));
    // A repeated name is dropped silently, so UnmatchedPrograms cannot report the same name twice.
    if (std::find(selection.names.begin(), selection.names.end(), name) == selection.names.end())
      selection.names.push_back(name);
  }
  return selection;
}

CopyLocation LocateCopy(std::string_view destination) {
  // "./secret/demo//" becomes "./secret/demo", whose last component "demo" names the project file.
  // A destination of separators only ends up empty and is refused below, with the text as the user
  // typed it.
  std::string directory(destination);
  while (!directory.empty() && IsPathSeparator(directory.back())) directory.pop_back();
  const std::string last = directory.empty() ? std::string() : LastComponent(directory);
  if (last.empty() || last == "." || last == "..")
    throw UsageError("DST must end in the name of the copy's directory (as ./secret/demo), not " +
                     Quoted(destination));
  CopyLocation location;
  location.directory = directory;
  location.fileName = ProjectFileName(last);
  location.projectFile = directory + "/" + location.fileName;
  return location;
}

// The switch has no default, so a compiler can warn when a new outcome lacks a word; the empty
// result is left for values outside the enum.
std::string_view OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kEncrypted:
      return "encrypted";
    case Outcome::kCopied:
      return "copied";
    case Outcome::kProjectFile:
      return "project-file";
    case Outcome::kKept:
      return "kept";
  }
  return "";
}

std::vector<PlannedFile> PlanEncryption(const std::string& source, const ProgramSelection& selection,
                                        const std::string& projectFileName) {
  std::vector<PlannedFile> plan;
  std::error_code error;
  fs::directory_iterator it(PathOf(source), error), end;
  // A source that cannot be opened gives an empty plan and no exception, so the caller cannot tell
  // it from an empty directory by the result.
  if (error) return plan;
  for (; it != end; it.increment(error)) {
    if (error) return {};
    const fs::path& path = it->path();
    const std::string name = TextOf(path.filename());
    const std::string_view extension = ExtensionOf(name);
    // In the library's order of questions: the extension first, so that even a directory
    // named like a program source is taken for one.
    if (extension == ".bas") {
      const bool selected = selection.every || std::find(selection.names.begin(), selection.names.end(), name) !=
                                                   selection.names.end();
      // With Main.bas selected, the target is Main.enc; unselected, it keeps its name and is
      // copied plain.
      if (selected)
        plan.push_back({name, WithExtension(name, ".enc"), Outcome::kEncrypted});
      else
        plan.push_back({name, name, Outcome::kCopied});
    } else if (it->is_directory(error)) {
      // Subdirectories are not entered, so the plan covers the top level only.
      continue;
    } else if (extension == ".kroprj") {
      // All project files get the same target name, so several of them compete for one destination
      // file; MarkOutcomes has to cope with that.
      plan.push_back({name, projectFileName, Outcome::kProjectFile});
    } else {
      plan.push_back({name, name, Outcome::kCopied});
    }
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable. The
  // comparison is by character value, which puts "Zeta.bas" before "alpha.bas".
  std::sort(plan.begin(), plan.end(), [](const PlannedFile& a, const PlannedFile& b) { return a.source < b.source; });
  return plan;
}

std::vector<std::string> UnmatchedPrograms(const std::vector<PlannedFile>& plan, const ProgramSelection& selection) {
  std::vector<std::string> unmatched;
  for (const std::string& name : selection.names) {
    // The outcome is compared too, so a file that is present but planned as a plain copy counts as
    // unmatched. When every program is selected the list of names is empty and so is the result.
    const bool found = std::any_of(plan.begin(), plan.end(), [&](const PlannedFile& file) {
      return file.source == name && file.outcome == Outcome::kEncrypted;
    });
    if (!found) unmatched.push_back(name);
  }
  return unmatched;
}

std::vector<CopiedFile> MarkOutcomes(const std::vector<LocalFile>& destination, const std::vector<PlannedFile>& plan,
                                     const std::string& sourceDirectory,
                                     const std::optional<std::vector<ListedProgram>>& programs) {
  // The map holds pointers into the plan, which must stay unchanged while this function runs. Each
  // list keeps the plan's name order.
  std::map<std::string, std::vector<const PlannedFile*>> byTarget;
  for (const PlannedFile& file : plan) byTarget[file.target].push_back(&file);
  std::vector<CopiedFile> marked;
  // Gives one result for each destination file, in the same order. A file without a planned target
  // keeps the default outcome kKept, with no source or digest.
  for (const LocalFile& file : destination) {
    CopiedFile copied;
    copied.file = file;
    const auto found = byTarget.find(file.name);
    if (found != byTarget.end()) {
      const std::vector<const PlannedFile*>& candidates = found->second;
      const PlannedFile* chosen = candidates.size() == 1 ? candidates.front() : nullptr;
      // Several files of SRC lead here: a copied one and a program source ("Main.enc" and
      // "Main.bas"), or several project files. The library writes them in its directory's
      // order, so which one came last is told by the content: a copied file's own, else the
      // other's.
      if (chosen == nullptr) {
        for (const PlannedFile* candidate : candidates) {
          if (candidate->outcome != Outcome::kCopied) continue;
          const LocalFile original = DescribeFile(sourceDirectory + "/" + candidate->source, candidate->source);
          if (original.size == file.size && original.md5 == file.md5) chosen = candidate;
        }
      }
      // With no copied file recognised by its content, the first candidate by name that is not a
      // copy is taken. For Main.bas and Main.enc that is Main.bas, so the file counts as
      // encrypted.
      for (const PlannedFile* candidate : candidates)
        if (chosen == nullptr && candidate->outcome != Outcome::kCopied) chosen = candidate;
      // Reached without a choice only if all candidates are copies and none has the same content;
      // it keeps the pointer valid for the lines below.
      if (chosen == nullptr) chosen = candidates.front();
      copied.outcome = chosen->outcome;
      // Of several project files, the one that became this one is not told.
      const auto alike = std::count_if(candidates.begin(), candidates.end(),
                                       [&](const PlannedFile* c) { return c->outcome == chosen->outcome; });
      // Two project files give a count of 2, so the source stays empty. Main.bas and Main.enc have
      // different outcomes, so the count is 1 and the source is told.
      if (alike == 1) copied.source = chosen->source;
      if (copied.outcome == Outcome::kEncrypted && programs) {
        const ListedProgram* entry = FindListed(*programs, chosen->source);
        if (entry != nullptr && entry->digest) copied.digest = *entry->digest;
      }
    }
    marked.push_back(std::move(copied));
  }
  return marked;
}

std::string OutcomeLine(std::string_view label, const CopiedFile& file) {
  std::string line = FileLine(label, file.file, std::nullopt);
  line.append(" ").append(OutcomeWord(file.outcome));
  // An empty source covers both a kept file and one whose origin is ambiguous; neither gets a
  // "from".
  if (!file.source.empty() && file.source != file.file.name) line.append(" from ").append(file.source);
  if (!file.digest.empty()) line.append(" digest ").append(file.digest);
  return line;
}

std::optional<std::string> KeyProblem(std::string_view key, std::size_t longest) {
  const std::string range =
      longest == 0 ? "at least 4 bytes" : "4 to " + std::to_string(longest) + " bytes";
  // Checked before the length, so a key of enough bytes with a NUL inside is not accepted on its
  // full size.
  if (key.find('\0') != std::string_view::npos)
    return std::string("the key holds a NUL byte, where the library would end it");
  // Lengths count bytes, not characters. With a longest of 16, a key of 3 bytes gives "the key
  // must hold 4 to 16 bytes, not 3".
  if (key.size() < kShortestKey || (longest != 0 && key.size() > longest))
    return "the key must hold " + range + ", not " + std::to_string(key.size());
  return std::nullopt;
}

}  // namespace kro::cli
