#include "transfer/pushed_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostics.h"
#include "files/local_paths.h"
#include "wire/numbers.h"
#include "wire/fields.h"
#include "wire/frame.h"
#include "files/local_files.h"

namespace kro {

namespace fs = std::filesystem;

namespace {

bool IsAnySeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveForm(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// The listener's raw reader as a source for ReadGrowing.
struct RawSource {
  const RawReader& read;
  void readInto(std::size_t n, char* into) { read(n, into); }
};

// Reads and forgets `size` bytes, so that the next frame is read where it starts.
void DropBytes(const RawReader& read, std::uint64_t size) {
  char scratch[64 * 1024];
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof scratch));
    read(n, scratch);
    size -= n;
  }
}

// The target's parent exists as a directory, or has just been created (one level only).
bool ParentReady(const std::string& target) {
  const fs::path parent = PathOf(target).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  if (fs::is_directory(parent, ec)) return true;
  fs::create_directory(parent, ec);
  return !ec;
}

}  // namespace

bool IsStorableName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (IsAnySeparator(name.front()) || IsDriveForm(name)) return false;
#if defined(_WIN32)
  if (name.find(':') != std::string_view::npos) return false;
#endif
  std::size_t start = 0;
  for (;;) {
    const auto end = std::find_if(name.begin() + start, name.end(), IsAnySeparator);
    const std::size_t stop = static_cast<std::size_t>(end - name.begin());
    const std::string_view component = name.substr(start, stop - start);
    if (component == "..") return false;
#if defined(_WIN32)
    if (component != "." && !component.empty() &&
        component.find_first_not_of(". ") == std::string_view::npos)
      return false;
#endif
    if (end == name.end()) return !component.empty() && component != ".";
    start = stop + 1;
  }
}

bool StorePushedFile(LinkState& link, std::string_view name, std::string_view sizeText, const RawReader& read) {
  std::uint64_t size = 0;
  if (!ParseUnsigned64(WithoutCommas(sizeText), size)) return false;

  std::string stored;  // where the file went; empty when it was dropped
  const std::string directory = link.withStatus([](StatusState& status) { return status.uploadDirectory; });
  if (directory.empty()) {
    // Until the host names a directory there is none to store in: the current directory is
    // the application's own, and a file planted there (a DLL beside the program) would be
    // loaded by it.
    DropBytes(read, size);
    WriteLine("UploadFile dropped, no upload directory: ", name);
  } else if (!IsStorableName(name)) {
    DropBytes(read, size);
  } else {
    std::string bytes;
    RawSource source{read};
    ReadGrowing(source, size, bytes);
    // Nothing the disk does may stop the listener: a file that cannot be stored is dropped.
    try {
      const std::string target = JoinPath(directory, name);
      if (ParentReady(target) && WriteWholeFile(target, bytes.data(), bytes.size())) stored = target;
    } catch (const std::exception&) {
    }
  }
  link.withStatus([size](StatusState& status) { status.receivedBytes += size; });
  link.events().emit(KRO_EVENT_PUSHED_FILE, name, stored);
  return true;
}

PushedFileHandler PushedFileStorage() {
  return [](LinkState& link, const SplitFields& fields, const RawReader& read) {
    if (fields.size() < 3) return true;
    return StorePushedFile(link, fields[1], fields[2], read);
  };
}

}  // namespace kro
