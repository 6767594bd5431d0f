#include "transfer/file_transfer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "link/command_channel.h"
#include "wire/frame.h"
#include "wire/hex.h"
#include "link/link_error.h"
#include "link/link_state.h"
#include "transfer/local_files.h"

namespace kro {

namespace {

// Files up to this size go out in the same write as their header. Sent apart, a small file's
// bytes would wait for the controller to acknowledge the header (Nagle against delayed
// acknowledgement) and cost tens of milliseconds each; beyond it, copying would cost more
// than the second write.
constexpr std::size_t kSentWithHeader = 64 * 1024;

// Raw content is read in pieces of this size: each piece is digested and written while it
// is still in the cache.
constexpr std::size_t kReceivePiece = 256 * 1024;

}  // namespace

Result SendFile(std::string_view word, std::string_view directory, std::string_view name) {
  const std::string path = JoinPath(directory, name);
  if (!FileExists(path)) return KRO_E_FILE_MISSING;
  FileSource source;
  if (const Result r = source.open(path); r != KRO_OK) return r;

  std::string message;
  message.append(word).append(name).push_back('|');
  message.append(ToHex8(source.size())).push_back('|');
  message.append(source.digest());
  std::string head = Frame(message);
  if (source.size() <= kSentWithHeader) head.append(source.next());

  if (const Result r = BeginExchange(); r != KRO_OK) return r;
  try {
    ExchangeWrite(head);
    while (!source.finished()) ExchangeWrite(source.next());
  } catch (const LinkError&) {
    ExchangeFailed();
    EndExchange();
    return KRO_E_COMMUNICATION;
  }
  return KRO_OK;
}

Result SendFileForCode(std::string_view word, std::string_view replyName, std::string_view directory,
                       std::string_view name) {
  if (const Result r = SendFile(word, directory, name); r != KRO_OK) return r;
  const auto reply = WaitReply(replyName);
  if (!reply) return KRO_E_COMMUNICATION;
  return ParseHex(reply->body);
}

Result SendFileUnchecked(std::string_view directory, std::string_view name) {
  return SendFileForCode("DownFileUncheck|", "DownFileUncheck", directory, name);
}

Result ReceiveContent(std::uint64_t count, const ContentSink& sink) {
  ExchangeScope scope;
  if (Link().connectionState == 0) return KRO_E_COMMUNICATION;
  if (count == 0) return KRO_OK;

  const std::size_t pieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReceivePiece));
  const std::unique_ptr<char[]> piece(new char[pieceSize]);
  std::uint64_t remaining = count;
  try {
    while (remaining > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, pieceSize));
      ExchangeReadInto(n, piece.get());
      sink(piece.get(), n);
      remaining -= n;
    }
  } catch (const LinkError&) {
    ExchangeFailed();
    return KRO_E_COMMUNICATION;
  }
  return KRO_OK;
}

}  // namespace kro
