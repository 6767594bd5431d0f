// Readers of the reply bodies that carry data: each takes the body (or its fields) as the
// controller sent it and turns it into values, or into the library's failure code, without
// touching a socket or a caller's memory beyond what it is given. What the controller sends
// is never trusted: a missing field is a failure code, never an out-of-range read.
#pragma once

#include <cstdint>
#include <string_view>

#include "wire/reply.h"

namespace kro {

// GetMotionVars: the code in the body's first 8 characters, the data after them and one
// separator (the data may itself hold "|"); no data after the code is an empty block.
struct MotionData {
  std::uint32_t code;
  std::string_view data;  // a view into the body
};
MotionData ReadMotionData(std::string_view body);

// GetAxesPosInfo: code|first0|second0|first1|second1|... for `count` axes. Fewer fields than
// that is KRO_E_COMMUNICATION; a non-zero code is returned as it is; each value is converted
// strictly and stored as soon as it converts, so the first field that is not a number ends
// the read with KRO_E_MALFORMED_NUMBER, keeping the values stored before it.
std::uint32_t ReadAxesPositions(const FieldReply& reply, std::uint32_t count, double* first, double* second);

// GetVariables: the second field holds one status code per descriptor, ";"-separated. Another
// number of them than `count` is KRO_E_STATUS_COUNT with no record changed; otherwise each
// code is stored little-endian at the status offset of its 156-byte record.
std::uint32_t ReadVariableStatuses(std::string_view statuses, std::uint32_t count, unsigned char* records);
// The number of status codes the second field holds.
std::size_t VariableStatusCount(std::string_view statuses);

// GetKROFiles: on a zero code with a non-empty second field, that field with "," dropped is
// the total byte count; a body without one leaves `total` as it was. A total that is not a
// decimal number is KRO_E_MALFORMED_NUMBER. Otherwise the controller's code.
std::uint32_t ReadFilesTotal(const FieldReply& reply, std::uint64_t& total);

// The answers that announce a raw file (GetFileInfo items 0 and 1 before LoadFileContext):
// a digest text of at most 40 bytes, and a size text of at most 15 bytes that reads as
// "LoadFileContext" sizes do (an optional sign, then decimal digits; "-" negates modulo 2^32;
// more than 32 bits is not a size). False for anything else.
bool IsDigestAnswer(std::string_view digest);
bool ReadSizeAnswer(std::string_view sizeText, std::uint32_t& size);

// LoadFile: code|content|digest. A non-zero code is returned as it is; fewer than three
// fields is KRO_E_COMMUNICATION.
std::uint32_t ReadInlineFile(const FieldReply& reply, std::string_view& content, std::string_view& digest);

}  // namespace kro
