// Project files as a controller's LoadProject reply or a disk may hold them: any text through
// the reader, both readings, every list read from the tree, and the tree written again as the
// library rewrites a fetched project file before it loads its lists.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "project/project_file.h"

namespace {

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

struct Lists {
  bool programsRead = false;
  std::vector<kro::ProgramEntry> programs;
  std::vector<std::string> libraries;
  bool headersRead = false;
  std::vector<std::string> headers;
};

Lists ReadLists(const kro::ProjectDocument& document) {
  Lists lists;
  try {
    lists.programs = document.programs();
    lists.programsRead = true;
  } catch (const kro::ProjectFileError&) {
  }
  lists.libraries = document.libraries();
  try {
    lists.headers = document.headers();
    lists.headersRead = true;
  } catch (const kro::ProjectFileError&) {
  }
  return lists;
}

bool SameLists(const Lists& a, const Lists& b) {
  if (a.programsRead != b.programsRead || a.headersRead != b.headersRead) return false;
  if (a.programs.size() != b.programs.size()) return false;
  for (std::size_t i = 0; i < a.programs.size(); ++i) {
    if (a.programs[i].name != b.programs[i].name || a.programs[i].encryptionCrc != b.programs[i].encryptionCrc)
      return false;
  }
  return a.libraries == b.libraries && a.headers == b.headers;
}

// A node with text of its own and children other than its attributes, anywhere in the tree.
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const kro::ProjectReading reading : {kro::ProjectReading::kAsStored, kro::ProjectReading::kTrimmed}) {
    kro::ProjectDocument document;
    try {
      document = kro::ProjectDocument::Parse(text, reading);
    } catch (const kro::ProjectFileError&) {
      continue;
    }
    const Lists lists = ReadLists(document);
    // Written as the library writes it and read back: the same lists. Text beside child
    // elements (mixed content) is the exception: the writer indents the children, and the
    // indentation joins the text, so such a document is only exercised here.
    std::string written;
    try {
      written = document.text(kro::ProjectWriting::kOneSpaceUtf8);
    } catch (const kro::ProjectFileError&) {
      continue;
    }
    kro::ProjectDocument again;
    try {
      again = kro::ProjectDocument::Parse(written, kro::ProjectReading::kAsStored);
    } catch (const kro::ProjectFileError&) {
      // The reader takes names that XML does not allow (an attribute named "0a", say) and the
      // writer writes them as they are, so the text may not read back; the library then
      // reports the rewritten file unreadable, which is its documented answer.
      continue;
    }
    if (reading == kro::ProjectReading::kAsStored && !document.hasMixedContent())
      Require(SameLists(lists, ReadLists(again)));
  }
  return 0;
}
