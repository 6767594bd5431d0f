#include "project_programs.h"

#include <charconv>

#include "arguments.h"
#include "project_files.h"

namespace kro::cli {

namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Element and attribute names, taken loosely: anything up to a blank or markup.
bool IsNameChar(char c) {
  return !IsSpace(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'';
}

void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// An attribute value with its references decoded; nothing for a malformed reference.
std::optional<std::string> Decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view reference = raw.substr(i + 1, semicolon - i - 1);
    if (reference == "amp") {
      out += '&';
    } else if (reference == "lt") {
      out += '<';
    } else if (reference == "gt") {
      out += '>';
    } else if (reference == "quot") {
      out += '"';
    } else if (reference == "apos") {
      out += '\'';
    } else if (reference.size() > 1 && reference[0] == '#') {
      const bool hex = reference[1] == 'x';
      const std::string_view digits = reference.substr(hex ? 2 : 1);
      std::uint32_t point = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), point, hex ? 16 : 10);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || point == 0 ||
          point > 0x10FFFF)
        return std::nullopt;
      AppendUtf8(out, point);
    } else {
      return std::nullopt;
    }
    i = semicolon + 1;
  }
  return out;
}

struct Tag {
  std::string name;
  std::optional<std::string> nameAttribute;  // the first attribute called Name
  std::optional<std::string> crcAttribute;   // and EncyptionCRC
  bool closing = false;
  bool selfClosing = false;
};

// The start or end tag at text[at] ('<'); `end` is set past its '>'. Nothing when it is
// malformed or unterminated.
std::optional<Tag> ReadTag(std::string_view text, std::size_t at, std::size_t& end) {
  Tag tag;
  std::size_t i = at + 1;
  const std::size_t n = text.size();
  if (i < n && text[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const std::size_t nameStart = i;
  while (i < n && IsNameChar(text[i])) ++i;
  if (i == nameStart) return std::nullopt;
  tag.name = text.substr(nameStart, i - nameStart);
  for (;;) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) return std::nullopt;
    if (text[i] == '>') {
      end = i + 1;
      return tag;
    }
    if (!tag.closing && text[i] == '/' && i + 1 < n && text[i + 1] == '>') {
      tag.selfClosing = true;
      end = i + 2;
      return tag;
    }
    if (tag.closing) return std::nullopt;
    const std::size_t attributeStart = i;
    while (i < n && IsNameChar(text[i])) ++i;
    if (i == attributeStart) return std::nullopt;
    const std::string_view attribute = text.substr(attributeStart, i - attributeStart);
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') return std::nullopt;
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
    const std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = Decode(text.substr(i + 1, close - i - 1));
    if (!value) return std::nullopt;
    if (attribute == "Name" && !tag.nameAttribute) tag.nameAttribute = std::move(value);
    if (attribute == "EncyptionCRC" && !tag.crcAttribute) tag.crcAttribute = std::move(value);
    i = close + 1;
  }
}

}  // namespace

ProgramProject LocateProgramProject(std::string_view directory) {
  if (directory.empty()) throw UsageError("DIR must not be empty");
  std::string dir(directory);
  while (!dir.empty() && IsPathSeparator(dir.back())) dir.pop_back();
  std::size_t cut = dir.size();
  while (cut > 0 && !IsPathSeparator(dir[cut - 1])) --cut;
  const std::string last = dir.substr(cut);
  if (last.empty() || last == "." || last == "..")
    throw UsageError("DIR must end in the project directory's name (as ./projects/demo), not " + Quoted(directory));
  ProgramProject project;
  project.directory = dir;
  project.fileName = last + ".kroprj";
  project.projectFile = dir + "/" + project.fileName;
  project.name = last;
  if (cut == 0) {
    project.parent = ".";
  } else {
    project.parent = dir.substr(0, cut);
    while (project.parent.size() > 1 && IsPathSeparator(project.parent.back())) project.parent.pop_back();
  }
  return project;
}

std::string PathInProject(const ProgramProject& project, std::string_view name) {
  return project.directory + "/" + std::string(name);
}

void CheckProgramName(std::string_view name, std::string_view what) {
  const std::string label(what);
  if (name.empty()) throw UsageError(label + " must not be empty");
  for (const char c : name)
    if (IsPathSeparator(c)) throw UsageError(label + " must be a file name without a directory, not " + Quoted(name));
  if (name.size() < 5 || name[name.size() - 4] != '.')
    throw UsageError(label + " must be a file name with a three-character extension (as Main.bas), not " +
                     Quoted(name));
}

std::int32_t ParseTaskType(std::string_view text) { return ParseInt32(text, "TYPE"); }

std::optional<std::vector<ListedProgram>> ListedPrograms(std::string_view text) {
  std::vector<std::string> open;  // the elements the scan stands in, outermost first
  std::vector<ListedProgram> names;
  bool rootSeen = false;
  bool inPrograms = false;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::string_view closer;
    if (StartsWith(rest, "<!--"))
      closer = "-->";
    else if (StartsWith(rest, "<?"))
      closer = "?>";
    else if (StartsWith(rest, "<![CDATA["))
      closer = "]]>";
    else if (StartsWith(rest, "<!"))
      closer = ">";
    if (!closer.empty()) {
      const std::size_t end = text.find(closer, at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + closer.size();
      continue;
    }
    std::size_t end = 0;
    const std::optional<Tag> tag = ReadTag(text, at, end);
    if (!tag) return std::nullopt;
    at = end;
    if (tag->closing) {
      if (open.empty() || open.back() != tag->name) return std::nullopt;
      open.pop_back();
      // The first Programs is the one the library reads.
      if (inPrograms && open.size() == 1) return names;
      continue;
    }
    if (open.empty()) {
      if (rootSeen || tag->name != "Project") return std::nullopt;
      rootSeen = true;
    } else if (open.size() == 1 && tag->name == "Programs") {
      inPrograms = true;
      if (tag->selfClosing) return names;
    } else if (inPrograms && open.size() == 2 && tag->nameAttribute) {
      names.push_back({*tag->nameAttribute, tag->crcAttribute && tag->crcAttribute->size() >= 2, tag->crcAttribute});
    }
    if (!tag->selfClosing) open.push_back(tag->name);
  }
  if (!rootSeen || !open.empty()) return std::nullopt;
  return names;
}

const ListedProgram* FindListed(const std::vector<ListedProgram>& programs, std::string_view name) {
  for (const ListedProgram& program : programs)
    if (program.name == name) return &program;
  return nullptr;
}

}  // namespace kro::cli
