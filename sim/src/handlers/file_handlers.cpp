// Files: DownFile, LoadFile, LoadFileContext, GetFileInfo, GetKROFiles, DeleteDcypSource; and
// the receiving of a file that DownFile and DownFileUncheck share.
#include "handlers/handlers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "socket_io.h"
#include "wire/fields.h"
#include "wire/hex.h"
#include "wire/limits.h"
#include "wire_format.h"

namespace kro::sim::handlers {

namespace {

// Files above this size are refused (their bytes are read and dropped).
constexpr std::uint64_t kMaxFileSize = 256u << 20;
static_assert(kMaxFileSize <= static_cast<std::uint64_t>(kLargestFileSize),
              "the store must never hold a file the wire cannot announce");
// How long GetKROFiles waits for each pushed file to be written out.
constexpr auto kPushWait = std::chrono::seconds(10);

bool IsHexDigits(std::string_view text) {
  if (text.empty() || text.size() > 8) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace

Code ReceiveFile(const Request& r, HandlerContext& c, CommandStream& s, const FileDestination& destination) {
  // Without a readable size there is no telling where the bytes end, so nothing is read. The
  // lock is checked here rather than in the table: the bytes must be read even when the file
  // is refused.
  if (!r.has(1) || !IsHexDigits(r.field(1))) return kBadArgument;
  const std::uint64_t size = ParseHex(r.field(1));
  Code code = kOk;
  if (!FileStore::IsValidName(r.field(0)) || !IsDigestText(r.field(2)) || r.fields.size() != 3) {
    code = kBadArgument;
  } else if (c.controller.passwordLock().locked()) {
    code = kLocked;
  } else if (size > kMaxFileSize) {
    code = kTooLarge;
  }
  std::unique_ptr<FileStore::Receipt> receipt;
  if (code == kOk) code = destination(r.field(0), receipt);
  char buffer[64 * 1024];
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    s.readRaw(piece, buffer);
    if (receipt) receipt->write(buffer, piece);
    left -= piece;
  }
  if (receipt) {
    if (receipt->digest() != r.field(2)) {
      code = kDigestMismatch;
    } else if (!receipt->commit()) {
      code = kStoreFailed;
    }
  }
  return code;
}

Code StoreSingleFile(HandlerContext& c, std::string_view name, std::unique_ptr<FileStore::Receipt>& receipt) {
  // The project area holds one project file: a project file of another name belongs to
  // another project, which comes whole with DownProject.
  if (c.store.isSecondProjectFile(name)) return kBadProject;
  receipt = c.store.receive(name);
  return receipt ? kOk : kStoreFailed;
}

void DownFile(const Request& r, HandlerContext& c, CommandStream& s) {
  const Code code = ReceiveFile(r, c, s, [&](std::string_view name, std::unique_ptr<FileStore::Receipt>& receipt) {
    return StoreSingleFile(c, name, receipt);
  });
  s.reply(CodeReply(r.name, code));
}

void LoadFile(const Request& r, HandlerContext& c, CommandStream& s) {
  if (!FileStore::IsValidName(r.field(0))) return s.reply(FieldsReply(r.name, kBadArgument));
  // One read for content and digest, so both describe the same bytes whatever replaces the
  // file meanwhile.
  const auto content = c.store.read(r.field(0));
  if (!content) return s.reply(FieldsReply(r.name, kNotFound));
  // Inline content cannot hold a separator; a file that does goes out as it is, and the host
  // finds the cut-short content failing its digest.
  s.reply(FieldsReply(r.name, kOk, {*content, DigestOf(*content)}));
}

void LoadFileContent(const Request& r, HandlerContext& c, CommandStream& s) {
  // "LoadFileContext|name|size": the answer is exactly `size` raw bytes and no reply, since
  // the host reads that many bytes whatever happens. A file that is missing or of another
  // size is sent cut or padded with zero bytes, which keeps the stream in step; the host's
  // digest check then reports the difference. A size that cannot be read, or one beyond any
  // file the store takes, leaves no way to stay in step without sending a host-chosen amount
  // of padding: the connection is closed instead, so the host's read ends rather than waits.
  std::string_view sizeText;
  std::uint32_t size = 0;
  if (!r.rest(1, sizeText) || !ParseContentSize(sizeText, size) || size > kMaxFileSize) throw ConnectionClosed();
  std::string content;
  if (FileStore::IsValidName(r.field(0))) content = c.store.read(r.field(0)).value_or(std::string());
  if (content.size() > size) content.resize(size);
  s.raw(content);
  const std::string zeros(64 * 1024, '\0');
  for (std::size_t left = size - content.size(); left > 0;) {
    const std::size_t piece = std::min(left, zeros.size());
    s.raw(std::string_view(zeros.data(), piece));
    left -= piece;
  }
}

void FileInfo(const Request& r, HandlerContext& c, CommandStream& s) {
  // "GetFileInfo|name|item|": item 0 the digest, item 1 the size.
  std::int64_t item = 0;
  if (!FileStore::IsValidName(r.field(0)) || !r.integer(1, item) || item < 0 || item > 1) {
    return s.reply(FieldsReply(r.name, kBadArgument));
  }
  std::optional<std::string> info;
  if (item == 0) {
    info = c.store.digest(r.field(0));
  } else if (const auto size = c.store.size(r.field(0))) {
    info = FormatInteger(*size);
  }
  s.reply(info ? FieldsReply(r.name, kOk, {*info}) : FieldsReply(r.name, kNotFound));
}

void PushFiles(const Request& r, HandlerContext& c, CommandStream& s) {
  // The directory is the host's own business; the controller pushes every file it holds, one
  // at a time so that no more than one file waits in memory, and answers once all are out.
  std::uint64_t total = 0;
  for (const FileStore::Entry& entry : c.store.list()) {
    const auto content = c.store.read(entry.name);
    if (!content) continue;
    c.publisher.pushFile(entry.name, *content);
    total += content->size();
    c.publisher.flush(kPushWait);
  }
  s.reply(FieldsReply(r.name, kOk, {FormatInteger(total)}));
}

void DeleteDecryptedSource(const Request& r, HandlerContext& c, CommandStream& s) {
  // "DeleteDcypSource|main|": the plain copy a compile of an encrypted program made goes (0
  // also when there is none); the compiled program stays.
  s.reply(ProgramCodeReply(
      r, [&](std::string_view program) { return c.controller.programs().deleteDecryptedSource(program); }));
}

}  // namespace kro::sim::handlers
