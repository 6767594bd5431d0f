/*
 * Moves one named file per call between a directory on the PC and the controller. Each operation
 * checks the link first, then its arguments, and only then sends anything. One upload asks for
 * digest and size, then streams that many raw bytes into a store that digests them; the other
 * takes content and digest from a single reply held in memory. The download hands the file to
 * SendFileForCode and returns its result.
 */
#include "transfer/single_file.h"

#include <string>
#include <string_view>

#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "protocol/field_query.h"
#include "transfer/file_transfer.h"
#include "files/local_files.h"
#include "wire/command_text.h"
#include "wire/reply_readers.h"

namespace kro {

namespace {

constexpr std::size_t kDigestLength = 32;

Result ReceiveFile(LinkState& link, const std::string& directory, const std::string& name) {
  std::string digest;
  if (const Result r = QueryFileInfo(link, name, 0, digest); r != KRO_OK) return r;
  if (!IsDigestAnswer(digest)) return KRO_E_COMMUNICATION;
  std::string sizeText;
  if (const Result r = QueryFileInfo(link, name, 1, sizeText); r != KRO_OK) return r;
  std::uint32_t size = 0;
  if (!ReadSizeAnswer(sizeText, size)) return KRO_E_COMMUNICATION;

  // The bytes go to the file as they arrive and are digested on the way, so that no file
  // needs to fit in memory and none is read back.
  link.useUserLocale();
  VerifiedStore store(JoinPath(directory, name), size);
  Exchange exchange = Exchange::Begin(link);
  if (!exchange) return exchange.refusal();
  // The size goes back as the controller wrote it, not reformatted from `size`: for "+12" the
  // command carries "+12" while 12 bytes are read.
  if (const Result r = exchange.send(CommandText("LoadFileContext").name(name).raw(sizeText)); r != KRO_OK) return r;
  static_assert(kReceivePiece <= VerifiedStore::kStorePiece, "a received piece fits a piece of the store");
  // The first callback lends room inside the store and the second counts it as filled; the data
  // pointer is ignored because the bytes are already in place.
  const Result received = ReceiveContent(
      exchange, size, [&store](std::size_t n) { return store.piece(n); },
      [&store](const char*, std::size_t n) { store.filled(n); });
  if (received != KRO_OK) return KRO_E_COMMUNICATION;
  return store.finish(std::string_view(digest).substr(0, kDigestLength));
}

}  // namespace

Result AnyFileUpload(LinkState& link, const char* directory, const char* name) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  // Null is tested first, and || stops there: IsFieldName would otherwise build a string_view from
  // a null pointer.
  if (AnyNull(directory, name) || !IsFieldName(name)) return KRO_E_INVALID_ARGUMENT;
  return ReceiveFile(link, directory, name);
}

Result FileUpload(LinkState& link, const char* directory, const char* name) {
  if (const Result r = CheckPreconditions(link, StateRule::kConnected, true); r != KRO_OK) return r;
  if (AnyNull(directory, name) || !IsFieldName(name)) return KRO_E_INVALID_ARGUMENT;
  // Must outlive StoreAndVerify, since content and digest are only views filled from it.
  FieldReply reply;
  const Result r = ExchangeForFields(link, CommandText("LoadFile").name(name), "LoadFile", 1, reply);
  if (r != KRO_OK) return r;
  std::string_view content;
  std::string_view digest;
  if (const Result code = ReadInlineFile(reply, content, digest); code != KRO_OK) return code;
  link.useUserLocale();
  return StoreAndVerify(JoinPath(directory, name), content, digest);
}

Result FileDownload(LinkState& link, const char* directory, const char* name) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero, true); r != KRO_OK) return r;
  if (AnyNull(directory, name) || !IsFieldName(name)) return KRO_E_INVALID_ARGUMENT;
  link.useUserLocale();
  return SendFileForCode(link, "DownFile|", "DownFile", directory, name);
}

}  // namespace kro
