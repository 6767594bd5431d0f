// The local side of the encrypt commands, without the library: which programs an encrypted
// copy of a project encrypts, where the copy and its project file go, what the library makes
// of each file of the source directory, and what became of each file of the destination. The
// library reports none of this, so kroctl works it out from the two directories.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_files.h"
#include "project_programs.h"

namespace kro::cli {

// True for a file name the library takes as a program source: its extension (the part from
// the last "." that is not the name's first character) is exactly ".bas".
bool IsProgramSource(std::string_view fileName);

// The programs `encrypt project` encrypts: every program source, or only those named (none
// for --none).
struct ProgramSelection {
  bool every = true;
  std::vector<std::string> names;  // each once, in the order first given
};

// From the --program values and the --none flag. Throws UsageError for a name that is no
// program source's file name (a separator, another extension: the library would match
// nothing and copy the program plain), and for --none together with --program.
ProgramSelection SelectPrograms(const std::vector<std::string>& programs, bool none);

// DST of `encrypt project` as the library takes it: the directory without trailing
// separators (the library names the project file after the last component, and a trailing
// separator would leave it none).
struct CopyLocation {
  std::string directory;    // DST without trailing separators: what the library is given
  std::string fileName;     // LAST.kroprj
  std::string projectFile;  // DST/LAST.kroprj
};

// Throws UsageError for a DST that is empty, only separators, or ends in "." or "..".
CopyLocation LocateCopy(std::string_view destination);

// What `encrypt project` does to a file.
enum class Outcome { kEncrypted, kCopied, kProjectFile, kKept };
std::string_view OutcomeWord(Outcome outcome);

struct PlannedFile {
  std::string source;  // the file's name in SRC
  std::string target;  // the name it gets in DST
  Outcome outcome;     // kEncrypted, kCopied or kProjectFile
};

// What the library makes of each entry at the top of `source`, in name order: a selected
// program source becomes STEM.enc (kEncrypted); another entry that is not a directory is
// copied under its name (kCopied), a project file ("*.kroprj") under `projectFileName`
// (kProjectFile); directories are skipped. Empty when `source` cannot be listed (the library
// then reports it).
std::vector<PlannedFile> PlanEncryption(const std::string& source, const ProgramSelection& selection,
                                        const std::string& projectFileName);

// The names of `selection` that no program source of the plan bears. The library ignores
// them, so kroctl refuses them: a mistyped name would leave the program plain in the copy.
std::vector<std::string> UnmatchedPrograms(const std::vector<PlannedFile>& plan, const ProgramSelection& selection);

// One file of DST after the call, and what became of it.
struct CopiedFile {
  LocalFile file;
  Outcome outcome = Outcome::kKept;
  std::string source;  // the file of SRC it came from; empty for kKept or when not one alone
  std::string digest;  // kEncrypted: the EncyptionCRC that `programs` records for the source
};

// Marks each file of `destination` (as ListFiles gives them) by the plan: a file no planned
// file names is kKept (it was there before and the call did not write it). A name that both a
// program source and a copied file of SRC lead to ("Main.bas" and "Main.enc") is kCopied when
// its content is that of the copied file, else kEncrypted. `programs`: the entries of DST's
// project file, for the digests.
std::vector<CopiedFile> MarkOutcomes(const std::vector<LocalFile>& destination, const std::vector<PlannedFile>& plan,
                                     const std::string& sourceDirectory,
                                     const std::optional<std::vector<ListedProgram>>& programs);

// The line shown for one file: "encrypt project Main.enc 96 bytes md5 0cc1... encrypted from
// Main.bas digest 1A2B3C4D"; "from" is left out for a file copied under its own name.
std::string OutcomeLine(std::string_view label, const CopiedFile& file);

// Why a key is unfit for the library: empty, shorter than 4 bytes, longer than `longest`
// bytes (0: no limit), or holding a NUL (the library would take the key only up to it).
// Nothing for a fit key.
std::optional<std::string> KeyProblem(std::string_view key, std::size_t longest);

}  // namespace kro::cli
