#include "transfer/file_transfer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "protocol/exchange.h"
#include "files/local_files.h"
#include "wire/frame.h"
#include "wire/hex.h"

namespace kro {

namespace {

// Files up to this size go out in the same write as their header. Sent apart, a small file's
// bytes would wait for the controller to acknowledge the header (Nagle against delayed
// acknowledgement) and cost tens of milliseconds each; beyond it, copying would cost more
// than the second write.
constexpr std::size_t kSentWithHeader = 64 * 1024;

// Writes the header and the file's bytes on `exchange`.
Result WriteFile(Exchange& exchange, std::string_view word, std::string_view name, FileSource& source) {
  std::string message;
  message.append(word).append(name).push_back('|');
  message.append(ToHex8(source.size())).push_back('|');
  message.append(source.digest());
  std::string head = Frame(message);
  if (source.size() <= kSentWithHeader) head.append(source.next());

  if (const Result r = exchange.write(head); r != KRO_OK) return r;
  while (!source.finished()) {
    if (const Result r = exchange.write(source.next()); r != KRO_OK) return r;
  }
  return KRO_OK;
}

}  // namespace

Result SendFileForCode(LinkState& link, std::string_view word, std::string_view replyName,
                       std::string_view directory, std::string_view name) {
  const std::string path = JoinPath(directory, name);
  if (!FileExists(path)) return KRO_E_FILE_MISSING;
  FileSource source;
  if (const Result r = source.open(path); r != KRO_OK) return r;

  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  if (const Result r = WriteFile(exchange, word, name, source); r != KRO_OK) return r;
  ReplyRecord reply;
  if (const Result r = exchange.waitReply(replyName, reply); r != KRO_OK) return r;
  return CodeOf(reply.body);
}

Result SendFileUnchecked(LinkState& link, std::string_view directory, std::string_view name) {
  return SendFileForCode(link, "DownFileUncheck|", "DownFileUncheck", directory, name);
}

Result ReceiveContent(Exchange& exchange, std::uint64_t count, const ContentRoom& room, const ContentSink& got) {
  // Reading nothing still needs a live link, so a count of 0 fails in state 0 too.
  char none = 0;
  Result r = exchange.read(0, &none);
  for (std::uint64_t remaining = count; r == KRO_OK && remaining > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReceivePiece));
    char* into = room(n);
    r = exchange.read(n, into);
    if (r == KRO_OK) got(into, n);
    remaining -= n;
  }
  exchange.end();
  return r;
}

}  // namespace kro
