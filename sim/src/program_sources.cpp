#include "program_sources.h"

#include <utility>
#include <vector>

#include "QelEncryption.h"

namespace kro::sim {

namespace {

constexpr std::string_view kEncryptedExtension = ".enc";

// The names a program file is looked up under: its plain source first, then its encrypted one.
std::vector<std::string> Candidates(const std::string& file) { return {file, ProgramSources::EncryptedName(file)}; }

}  // namespace

ProgramSources::ProgramSources(const FileStore& store, std::string key) : store_(store), key_(std::move(key)) {}

std::string ProgramSources::EncryptedName(std::string_view file) {
  // Program files always end in a four-character ".bas" (Programs::fileOf).
  return std::string(file.substr(0, file.size() >= 4 ? file.size() - 4 : 0)) + std::string(kEncryptedExtension);
}

Code ProgramSources::forCompile(std::string_view program, const std::string& file, Source& source,
                                std::string& problem) const {
  const std::vector<std::string> names = Candidates(file);
  auto found = store_.readFirst(names);
  if (!found) return kNotFound;
  source.origin.encrypted = found->index != 0;
  source.origin.bytes = std::move(found->content);
  if (!source.origin.encrypted) {
    source.text = source.origin.bytes;
    return kOk;
  }
  const std::string label(program);
  if (key_.empty()) {
    // No copy is left from a key the simulator once had: the store starts without copies.
    problem = label + ": encrypted source, no key";
    return kNoKey;
  }
  const auto decrypt = [this](const std::filesystem::path& encrypted, const std::filesystem::path& plain) {
    // Narrow texts, as the library takes them (on Windows a path's own form is wide).
    return Decrypt_File(encrypted.string().c_str(), plain.string().c_str(), key_.c_str()) != 0;
  };
  switch (store_.putDecrypted(file, source.origin.bytes, decrypt, source.text)) {
    case FileStore::Decryption::kDone:
      return kOk;
    case FileStore::Decryption::kRefused:
      problem = label + ": cannot decrypt " + names[1] + " (not sealed with this key, or damaged)";
      return kCannotDecrypt;
    case FileStore::Decryption::kStoreFailed:
      break;
  }
  problem = label + ": cannot store the decrypted source";
  return kStoreFailed;
}

std::optional<ProgramSources::Origin> ProgramSources::origin(const std::string& file) const {
  auto found = store_.readFirst(Candidates(file));
  if (!found) return std::nullopt;
  return Origin{found->index != 0, std::move(found->content)};
}

bool ProgramSources::exists(const std::string& file) const { return store_.findFirst(Candidates(file)).has_value(); }

Code ProgramSources::removeCopy(const std::string& file) const {
  return store_.removeDecrypted(file) ? kOk : kStoreFailed;
}

}  // namespace kro::sim
