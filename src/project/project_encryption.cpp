#include "project/project_encryption.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "QelEncryption.h"
#include "files/local_paths.h"
#include "project/project_file.h"

namespace kro {

namespace {

namespace fs = std::filesystem;

// The encryption library writes a digest of at most this many bytes with its NUL into the
// buffer it is given; project encryption gives it a little more room.
constexpr std::size_t kFileDigestBuffer = 112;
constexpr std::size_t kProjectDigestBuffer = 120;
constexpr std::size_t kShortestKey = 4;
constexpr std::size_t kLongestProjectKey = 256;

// True when both paths name the same place, whether or not the second exists yet: a copy onto
// itself would empty every file.
bool SamePlace(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
  const fs::path ca = fs::weakly_canonical(a, ec);
  const fs::path cb = fs::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

// The destination directory itself, when the copy failed part-way; it goes only when empty,
// so nothing written before the failure is lost.
Result Abandon(const fs::path& destination, Result result) {
  std::error_code ec;
  if (fs::is_directory(destination, ec) && fs::is_empty(destination, ec) && !ec) fs::remove(destination, ec);
  return result;
}

bool CopyReplacing(const fs::path& from, const fs::path& to) {
  // Not copy_file's overwrite_existing: MinGW's C++ library takes any existing target for the
  // source itself (Windows has no inode numbers to tell them apart) and refuses it. A copy to
  // a name beside the target, renamed over it, replaces it on every system, and whole.
  fs::path temporary = to;
  temporary += ".kro~";
  std::error_code ec;
  fs::remove(temporary, ec);
  if (fs::copy_file(from, temporary, ec) && !ec) {
    fs::rename(temporary, to, ec);
    if (!ec) return true;
  }
  fs::remove(temporary, ec);
  return false;
}

// Each program entry's EncyptionCRC set from the digests (empty for a source that was not
// there), and the project marked as encrypted; the file rewritten whole.
void RecordDigests(const std::string& projectFile, const std::map<std::string, std::string>& digests) {
  ProjectDocument document = ProjectDocument::Read(projectFile, ProjectReading::kTrimmed);
  document.markEncrypted(digests);
  document.write(projectFile, ProjectWriting::kTwoSpacesGb2312);
}

}  // namespace

Result PrjEncrypt(const char* sourceDirectory, const char* destinationDirectory, const char* const* programs,
                  std::int32_t programCount, const char* key) {
  if (key == nullptr || sourceDirectory == nullptr || destinationDirectory == nullptr) return KRO_E_INVALID_ARGUMENT;
  const std::size_t keyLength = std::strlen(key);
  if (keyLength < kShortestKey || keyLength > kLongestProjectKey) return KRO_E_INVALID_ARGUMENT;
  const fs::path source = PathOf(sourceDirectory);
  const fs::path destination = PathOf(destinationDirectory);
  std::error_code ec;
  if (!fs::exists(source, ec) || ec) return KRO_E_PROJECT_MISSING;
  if (SamePlace(source, destination)) return KRO_E_INVALID_ARGUMENT;

  // A null array selects every program; a count of 0 or less none.
  std::optional<std::set<std::string>> selection;
  if (programs != nullptr) {
    selection.emplace();
    for (std::int32_t i = 0; i < programCount; ++i) {
      if (programs[i] != nullptr) selection->insert(programs[i]);
    }
  }

  if (!fs::exists(destination, ec) && !fs::create_directory(destination, ec)) return KRO_E_FILE_MISSING;
  if (!fs::is_directory(destination, ec)) return KRO_E_FILE_MISSING;  // a file of that name stays as it is
  const fs::path projectFile = destination / PathOf(ProjectFileName(LastComponent(destinationDirectory)));
  bool hasProjectFile = false;
  std::map<std::string, std::string> digests;

  std::error_code listing;
  fs::directory_iterator entries(source, listing);
  for (; !listing && entries != fs::directory_iterator(); entries.increment(listing)) {
    const fs::directory_entry& entry = *entries;
    const fs::path& path = entry.path();
    const std::string name = TextOf(path.filename());
    fs::path target = destination / path.filename();
    const std::string_view extension = ExtensionOf(name);
    if (extension == ".bas") {
      if (!selection || selection->count(name) != 0) {
        target = destination / PathOf(WithExtension(name, ".enc"));
        // The encryption library takes narrow names, in the code page of the file APIs.
        if (Encrypt_File(TextOf(path).c_str(), TextOf(target).c_str(), key) == 0)
          return Abandon(destination, KRO_E_ENCRYPTION_FAILED);
        char digest[kProjectDigestBuffer] = {};
        if (CalculateCRC(TextOf(path).c_str(), digest) == 0) return Abandon(destination, KRO_E_SOURCE_DIGEST_FAILED);
        digest[kProjectDigestBuffer - 1] = '\0';
        digests[name] = digest;
      } else {
        digests[name] = "0";
        if (!CopyReplacing(path, target)) return Abandon(destination, KRO_E_FILE_UNREADABLE);
      }
    } else if (entry.is_directory(ec)) {
      continue;
    } else {
      if (!CopyReplacing(path, target)) return Abandon(destination, KRO_E_FILE_UNREADABLE);
      if (extension == ".kroprj") {
        // The copy takes the destination's name; of several, the last listed wins.
        fs::rename(target, projectFile, ec);
        if (ec) return Abandon(destination, KRO_E_FILE_UNREADABLE);
        hasProjectFile = true;
      }
    }
  }

  if (listing) return Abandon(destination, KRO_E_FILE_UNREADABLE);

  if (hasProjectFile && fs::exists(projectFile, ec)) {
    try {
      RecordDigests(TextOf(projectFile), digests);
    } catch (const std::exception&) {
      return Abandon(destination, KRO_E_PROJECT_UPDATE_FAILED);
    }
  }
  return KRO_OK;
}

Result FileEnCrypt(const char* sourceFile, const char* destinationFile, const char* key, char* digest) {
  if (sourceFile == nullptr || destinationFile == nullptr || key == nullptr || digest == nullptr)
    return KRO_E_INVALID_ARGUMENT;
  if (std::strlen(key) < kShortestKey) return KRO_E_INVALID_ARGUMENT;
  const fs::path source = PathOf(sourceFile);
  const fs::path destination = PathOf(destinationFile);
  std::error_code ec;
  if (!fs::exists(source, ec)) return KRO_E_SOURCE_MISSING;
  // Encrypting a file onto itself would destroy the source before its digest is taken.
  if (SamePlace(source, destination)) return KRO_E_INVALID_ARGUMENT;
  const fs::path parent = destination.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return KRO_E_FILE_MISSING;
  }
  if (Encrypt_File(sourceFile, destinationFile, key) == 0) return KRO_E_ENCRYPTION_FAILED;
  char text[kFileDigestBuffer] = {};
  if (CalculateCRC(sourceFile, text) == 0) return KRO_E_SOURCE_DIGEST_FAILED;
  text[kFileDigestBuffer - 1] = '\0';
  std::memcpy(digest, text, std::strlen(text) + 1);
  return KRO_OK;
}

}  // namespace kro
