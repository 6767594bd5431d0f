// Texts as local file-system paths. A path the host passes, or a name the controller sends, is
// 8-bit text in the system code page, and the file APIs must see exactly those bytes: fopen
// does, and std::filesystem must too. On Windows the standard library would read a narrow
// string in the C runtime's own conversion and write one back as UTF-8, so a name with an
// 8-bit character would come out as another file. These two conversions use the code page of
// the system's file APIs instead, as fopen and CreateFileA do; elsewhere a path is its bytes.
//
// Every std::filesystem::path made from a text of the host or the controller, and every text
// made from such a path, goes through them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kro {

// `text`, in the system code page, as a path. Bytes the code page does not define are kept
// as the system's file APIs keep them.
std::filesystem::path PathOf(std::string_view text);

// The path as text in the system code page: PathOf(TextOf(p)) names the same file as p, and
// TextOf(PathOf(t)) == t for every text of the code page.
std::string TextOf(const std::filesystem::path& path);

// True for a separator of this platform's paths: "/", and on Windows also "\".
bool IsPathSeparator(char c);

// The last component of a path, as the project operations take it: the text after the last
// separator, or "." for a path that ends with one (the rule the project file's names were
// always formed by).
std::string LastComponent(std::string_view path);

// The extension of a path's last component: its text from its last dot on, the dot included;
// empty when it has no dot. Unlike std::filesystem::path::extension(), a name whose only dot
// is its first character has one: ".bas" is a program source, ".kroprj" a project file.
std::string_view ExtensionOf(std::string_view path);

// `path` with its extension (ExtensionOf) replaced by `extension`, or `extension` appended
// when it has none.
std::string WithExtension(std::string_view path, std::string_view extension);

}  // namespace kro
