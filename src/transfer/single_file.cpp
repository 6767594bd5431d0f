#include "transfer/single_file.h"

#include <string_view>

#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "commands/queries.h"
#include "link/command_channel.h"
#include "wire/fields.h"
#include "transfer/file_transfer.h"
#include "transfer/local_files.h"

namespace kro {

namespace {

// The controller's digest and size answers are taken into buffers of these sizes; longer
// answers are malformed.
constexpr std::size_t kDigestAnswerLimit = 40;
constexpr std::size_t kSizeAnswerLimit = 15;
constexpr std::size_t kDigestLength = 32;

}  // namespace

Result AnyFileUpload(const std::string& directory, const std::string& name) {
  std::string digest;
  if (const Result r = GetFileInfo(name, 0, digest); r != KRO_OK) return r;
  if (digest.size() > kDigestAnswerLimit) return KRO_E_COMMUNICATION;
  std::string sizeText;
  if (const Result r = GetFileInfo(name, 1, sizeText); r != KRO_OK) return r;
  std::uint32_t size = 0;
  if (sizeText.size() > kSizeAnswerLimit || !ParseContentSize(sizeText, size)) return KRO_E_COMMUNICATION;

  // The bytes go to the file as they arrive and are digested on the way, so that no file
  // needs to fit in memory and none is read back.
  VerifiedStore store(JoinPath(directory, name), size);
  CommandText text("LoadFileContext");
  text.field(name).raw(sizeText);
  if (const Result r = SendCommand(text); r != KRO_OK) return r;
  const Result received =
      ReceiveContent(size, [&store](const char* bytes, std::size_t n) { store.append(bytes, n); });
  if (received != KRO_OK) return KRO_E_COMMUNICATION;
  return store.finish(std::string_view(digest).substr(0, kDigestLength));
}

Result FileUpload(const std::string& directory, const std::string& name) {
  if (const Result r = CheckPreconditions(StateRule::kConnected, true); r != KRO_OK) return r;
  FieldReply reply;
  if (const Result r = ExchangeForFields(CommandText("LoadFile").field(name), "LoadFile", 1, reply); r != KRO_OK)
    return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  if (reply.size() < 3) return KRO_E_COMMUNICATION;
  return StoreAndVerify(JoinPath(directory, name), reply[1], reply[2]);
}

Result FileDownload(const std::string& directory, const std::string& name) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero, true); r != KRO_OK) return r;
  return SendFileForCode("DownFile|", "DownFile", directory, name);
}

}  // namespace kro
