#include "wire/reply_readers.h"

#include <algorithm>

#include "api/kro.h"
#include "wire/descriptor.h"
#include "wire/fields.h"
#include "wire/numbers.h"

namespace kro {

namespace {

constexpr std::size_t kCodeDigits = 8;

// The controller's digest and size answers are taken into buffers of these sizes; longer
// answers are malformed.
constexpr std::size_t kDigestAnswerLimit = 40;
constexpr std::size_t kSizeAnswerLimit = 15;

void StoreLittleEndian(std::uint32_t value, unsigned char* at) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

MotionData ReadMotionData(std::string_view body) {
  MotionData motion{CodeOf(body.substr(0, kCodeDigits)), {}};
  if (body.size() > kCodeDigits + 1) motion.data = body.substr(kCodeDigits + 1);
  return motion;
}

std::uint32_t ReadAxesPositions(const FieldReply& reply, std::uint32_t count, double* first, double* second) {
  // In 64 bits, so that no count can wrap the test where sizes are 32 bits wide.
  if (reply.size() < 2 * std::uint64_t{count} + 1) return KRO_E_COMMUNICATION;
  if (const std::uint32_t code = reply.code(); code != KRO_OK) return code;
  for (std::size_t i = 0; i < count; ++i) {
    if (!ParseDoubleStrict(reply[1 + 2 * i], first[i])) return KRO_E_MALFORMED_NUMBER;
    if (!ParseDoubleStrict(reply[2 + 2 * i], second[i])) return KRO_E_MALFORMED_NUMBER;
  }
  return KRO_OK;
}

std::uint32_t ReadVariableStatuses(std::string_view statuses, std::uint32_t count, unsigned char* records) {
  const SplitFields codes(statuses, ';');
  if (codes.size() != count) return KRO_E_STATUS_COUNT;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    StoreLittleEndian(ParseHex(codes[i]), records + i * kDescriptorSize + kDescriptorStatusOffset);
  }
  return KRO_OK;
}

std::size_t VariableStatusCount(std::string_view statuses) {
  return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), ';')) + 1;
}

std::uint32_t ReadFilesTotal(const FieldReply& reply, std::uint64_t& total) {
  const std::uint32_t code = reply.code();
  // An empty second field (a body of the code and a separator) announces no total, like a
  // body without one. A total that is not a number is reported, and `total` kept: the
  // controller sends the files all the same, but the host could not tell when all are in.
  if (code == KRO_OK && reply.size() >= 2 && !reply[1].empty()) {
    std::uint64_t value = 0;
    if (!ParseUnsigned64(WithoutCommas(reply[1]), value)) return KRO_E_MALFORMED_NUMBER;
    total = value;
  }
  return code;
}

bool IsDigestAnswer(std::string_view digest) { return digest.size() <= kDigestAnswerLimit; }

bool ReadSizeAnswer(std::string_view sizeText, std::uint32_t& size) {
  return sizeText.size() <= kSizeAnswerLimit && ParseContentSize(sizeText, size);
}

std::uint32_t ReadInlineFile(const FieldReply& reply, std::string_view& content, std::string_view& digest) {
  if (const std::uint32_t code = reply.code(); code != KRO_OK) return code;
  if (reply.size() < 3) return KRO_E_COMMUNICATION;
  content = reply[1];
  digest = reply[2];
  return KRO_OK;
}

}  // namespace kro
