#include "file_store.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "wire/fields.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

constexpr std::string_view kWorkingPrefix = ".kro-sim-";
constexpr std::size_t kMaxNameLength = 255;

std::atomic<unsigned> gWorkingFiles{0};

}  // namespace

FileStore::FileStore(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  root_ = std::filesystem::canonical(root_);
  // Working files left by a simulator that was killed are of no use to anyone.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    if (entry.path().filename().string().rfind(kWorkingPrefix, 0) == 0) std::filesystem::remove(entry.path(), ignored);
  }
}

bool FileStore::IsValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '\\' || c == ':' || c == '|') return false;
  }
  for (std::string_view part : SplitKeepEmpty(name, '/')) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.substr(0, kWorkingPrefix.size()) == kWorkingPrefix) return false;
  }
  return true;
}

std::optional<std::filesystem::path> FileStore::resolve(std::string_view name) const {
  if (!IsValidName(name)) return std::nullopt;
  return root_ / std::filesystem::path(std::string(name));
}

bool FileStore::isFile(std::string_view name) const {
  const auto path = resolve(name);
  std::error_code error;
  return path && std::filesystem::is_regular_file(*path, error);
}

std::optional<std::string> FileStore::read(std::string_view name) const {
  if (!isFile(name)) return std::nullopt;
  std::ifstream in(*resolve(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return content;
}

std::optional<std::uint64_t> FileStore::size(std::string_view name) const {
  if (!isFile(name)) return std::nullopt;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(*resolve(name), error);
  if (error) return std::nullopt;
  return bytes;
}

std::optional<std::string> FileStore::digest(std::string_view name) const {
  if (!isFile(name)) return std::nullopt;
  std::ifstream in(*resolve(name), std::ios::binary);
  if (!in) return std::nullopt;
  Md5 md5;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) md5.update(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return md5.hexDigest();
}

std::vector<FileStore::Entry> FileStore::list() const {
  std::vector<Entry> entries;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root_, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const std::string name = std::filesystem::relative(it->path(), root_, ignored).generic_string();
    if (!IsValidName(name)) continue;
    const auto bytes = std::filesystem::file_size(it->path(), ignored);
    if (ignored) continue;
    entries.push_back(Entry{name, bytes});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

FileStore::Receipt::Receipt(std::filesystem::path working, std::filesystem::path target)
    : working_(std::move(working)), target_(std::move(target)), out_(working_, std::ios::binary | std::ios::trunc) {}

FileStore::Receipt::~Receipt() {
  if (committed_) return;
  out_.close();
  std::error_code ignored;
  std::filesystem::remove(working_, ignored);
}

void FileStore::Receipt::write(const char* bytes, std::size_t n) {
  md5_.update(bytes, n);
  if (out_) out_.write(bytes, static_cast<std::streamsize>(n));
}

std::string FileStore::Receipt::digest() { return md5_.hexDigest(); }

bool FileStore::Receipt::commit() {
  out_.close();
  if (out_.fail()) return false;
  std::error_code error;
  std::filesystem::create_directories(target_.parent_path(), error);
  if (error) return false;
  std::filesystem::rename(working_, target_, error);
  if (error) return false;
  committed_ = true;
  return true;
}

std::unique_ptr<FileStore::Receipt> FileStore::receive(std::string_view name) const {
  const auto target = resolve(name);
  if (!target) return nullptr;
  const std::string working = std::string(kWorkingPrefix) + "incoming-" + FormatInteger(++gWorkingFiles);
  auto receipt = std::make_unique<Receipt>(root_ / working, *target);
  return receipt;
}

}  // namespace kro::sim
