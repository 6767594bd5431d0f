/*
 * Converts between 8-bit path texts and std::filesystem paths, and cuts path texts apart at their
 * separators. On Windows both conversions ask for the file APIs' code page at each call, so a
 * round trip needs that setting unchanged in between. The cutting functions share
 * LastComponentStart() and work on the text alone, without asking the file system.
 */
#include "files/local_paths.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kro {

#if defined(_WIN32)

namespace {

// The code page in which the "A" file functions (and so fopen) read a narrow name.
UINT FileApiCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

}  // namespace

std::filesystem::path PathOf(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Without an output buffer the call only measures. The explicit size keeps a terminator out of
  // the count; 0 means failure and leaves the path empty.
  const int wide = MultiByteToWideChar(FileApiCodePage(), 0, text.data(), size, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  if (wide > 0) MultiByteToWideChar(FileApiCodePage(), 0, text.data(), size, converted.data(), wide);
  return std::filesystem::path(std::move(converted));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int narrow = WideCharToMultiByte(FileApiCodePage(), 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(narrow), '\0');
  if (narrow > 0)
    WideCharToMultiByte(FileApiCodePage(), 0, wide.data(), size, converted.data(), narrow, nullptr, nullptr);
  return converted;
}

#else

std::filesystem::path PathOf(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string TextOf(const std::filesystem::path& path) { return path.native(); }

#endif

bool IsPathSeparator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

namespace {

// Where the last component of `path` begins.
std::size_t LastComponentStart(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return start;
}

}  // namespace

std::string LastComponent(std::string_view path) {
  // "a/b/" gives ".", while an empty path gives an empty text.
  if (!path.empty() && IsPathSeparator(path.back())) return ".";
  return std::string(path.substr(LastComponentStart(path)));
}

std::string_view ExtensionOf(std::string_view path) {
  const std::size_t start = LastComponentStart(path);
  const std::size_t dot = path.rfind('.');
  // A dot before the last component belongs to a directory: in "a.b/c" the dot is at 1 and the
  // component starts at 4.
  if (dot == std::string_view::npos || dot < start) return {};
  return path.substr(dot);
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  // For "x/a.bas", 7 - 4 keeps "x/a".
  std::string replaced(path.substr(0, path.size() - ExtensionOf(path).size()));
  replaced.append(extension);
  return replaced;
}

}  // namespace kro
