// Replies as the controller may send them, through every pure reader of the command channel:
// payloads into records, bodies into fields, the table of replies nobody has waited for yet,
// and the readers of bodies that carry data.
//
// The first byte picks what to run (the cheap readers, the table, or one reader), the second
// gives a small count (axes, descriptors, or how hard to fill the table); the rest is the
// payload or body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/kro.h"
#include "wire/descriptor.h"
#include "wire/fields.h"
#include "wire/hex.h"
#include "wire/numbers.h"
#include "wire/reply.h"
#include "wire/reply_readers.h"
#include "wire/reply_table.h"

namespace {

using kro::FieldReply;
using kro::ReplyRecord;
using kro::ReplyTable;

constexpr std::uint32_t kMaxCount = 31;

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What any reading of a result code must give, by the controller's rule: a text of up to
// eight plain hex digits reads as their value; a stray character before the first NUL sets
// every bit from its position up, so the top bit at least.
void CheckCode(std::string_view text, std::uint32_t code) {
  text = text.substr(0, text.find('\0'));
  bool stray = false;
  std::uint32_t plain = 0;
  for (const char c : text) {
    if (!IsHexDigit(c)) {
      stray = true;
      break;
    }
    plain = plain * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (stray) {
    Require((code & 0x80000000u) != 0);
  } else if (text.size() <= 8) {
    Require(code == plain);
  }
}

std::vector<std::string> FieldsOf(const FieldReply& reply) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < reply.size(); ++i) fields.emplace_back(reply[i]);
  return fields;
}

void FuzzParseReply(std::string_view payload) {
  const std::optional<ReplyRecord> record = kro::ParseReply(std::string(payload));
  const std::size_t bar = payload.find('|');
  if (payload.empty() || bar == 0) {
    Require(!record.has_value());
    return;
  }
  Require(record.has_value());
  Require(!record->name.empty() && record->name.find('|') == std::string::npos);
  // Name, the separator if there was one, and body are the payload, nothing more or less.
  Require(record->name.size() + (bar == std::string_view::npos ? 0 : 1) + record->body.size() == payload.size());
  Require(payload.substr(0, record->name.size()) == record->name);
  Require(payload.substr(payload.size() - record->body.size()) == record->body);
}

void FuzzFieldReply(std::string_view body) {
  FieldReply reply{std::string(body)};
  std::size_t separators = 0;
  for (const char c : body) separators += c == '|';
  Require(reply.size() == separators + 1);
  std::string joined;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (i > 0) {
      joined += '|';
      // The fields lie one after the other in one text.
      Require(reply[i].data() == reply[i - 1].data() + reply[i - 1].size() + 1);
    }
    Require(reply[i].find('|') == std::string_view::npos);
    joined += reply[i];
  }
  Require(joined == body);
  CheckCode(reply[0], reply.code());
  CheckCode(body, kro::CodeOf(body));

  // Moved, the fields must still read the same, also once the object moved from is reused.
  const std::vector<std::string> fields = FieldsOf(reply);
  FieldReply moved(std::move(reply));
  reply = FieldReply(std::string(body.size(), 'Z'));
  Require(FieldsOf(moved) == fields);
  FieldReply assigned;
  assigned = std::move(moved);
  moved = FieldReply(std::string(body.size(), 'Q'));
  Require(FieldsOf(assigned) == fields);
}

// The table against a plain model of it: filed at the end, the oldest of a name taken first,
// the oldest of all dropped beyond the capacity.
struct TableModel {
  std::deque<ReplyRecord> records;

  void file(const ReplyRecord& record) {
    if (records.size() >= ReplyTable::kCapacity) records.pop_front();
    records.push_back(record);
  }
  std::optional<ReplyRecord> take(std::string_view name) {
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (it->name == name) {
        ReplyRecord taken = *it;
        records.erase(it);
        return taken;
      }
    }
    return std::nullopt;
  }
};

void TakeBoth(ReplyTable& table, TableModel& model, std::string_view name) {
  const std::optional<ReplyRecord> got = table.take(name);
  const std::optional<ReplyRecord> want = model.take(name);
  Require(got.has_value() == want.has_value());
  if (got) Require(got->name == want->name && got->body == want->body && got->name == name);
  Require(table.size() == model.records.size());
}

void FuzzReplyTable(std::string_view input, std::uint32_t count) {
  ReplyTable table;
  TableModel model;
  std::vector<ReplyRecord> filed;
  // One payload a line; a line "?name" waits for that name instead.
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.front() == '?') {
      TakeBoth(table, model, line.substr(1));
    } else if (std::optional<ReplyRecord> record = kro::ParseReply(std::string(line))) {
      model.file(*record);
      filed.push_back(*record);
      table.file(std::move(*record));
    }
    Require(table.size() == model.records.size() && table.size() <= ReplyTable::kCapacity);
  }
  // Waits for names a little off those filed, which must not take a record of another name.
  for (std::size_t i = 0; i < filed.size() && i < 4; ++i) {
    std::string near = filed[i].name;
    near.back() ^= 0x20;
    TakeBoth(table, model, near);
    TakeBoth(table, model, filed[i].name.substr(0, filed[i].name.size() - 1));
  }
  // A controller that keeps sending: enough records to overflow the table.
  if (count >= 28 && !filed.empty()) {
    const std::size_t more = ReplyTable::kCapacity + (count - 28) * 16;
    for (std::size_t i = 0; i < more; ++i) {
      const ReplyRecord& record = filed[i % filed.size()];
      table.file(record);
      model.file(record);
      Require(table.size() <= ReplyTable::kCapacity);
    }
    Require(table.size() == model.records.size());
    // No name holds a separator, so a wait for this one finds nothing in a full table.
    TakeBoth(table, model, filed.front().name + '|');
  }
  // Taking the oldest name each time empties the table in filing order.
  while (!model.records.empty()) {
    const std::string name = model.records.front().name;
    TakeBoth(table, model, name);
  }
  Require(table.size() == 0);
  if (!filed.empty()) {
    Require(!table.take(filed.front().name).has_value());
    table.file(filed.front());
    table.clear();
    Require(table.size() == 0);
  }
}

void FuzzMotionData(std::string_view body) {
  const kro::MotionData motion = kro::ReadMotionData(body);
  CheckCode(body.substr(0, 8), motion.code);
  // The data is whatever follows the code and one separator: a suffix of the body.
  Require(motion.data.size() == (body.size() > 9 ? body.size() - 9 : 0));
  if (!motion.data.empty()) Require(motion.data.data() + motion.data.size() == body.data() + body.size());
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void FuzzAxesPositions(std::string_view body, std::uint32_t count) {
  const FieldReply reply{std::string(body)};
  double unset;
  const std::uint64_t unsetBits = 0x7ff4deadbeef0001u;  // a NaN no reading produces
  std::memcpy(&unset, &unsetBits, sizeof unset);
  constexpr std::size_t kGuard = 4;
  std::vector<double> first(count + kGuard, unset), second(count + kGuard, unset);
  const std::uint32_t result = kro::ReadAxesPositions(reply, count, first.data(), second.data());
  for (std::size_t i = count; i < count + kGuard; ++i) Require(SameBits(first[i], unset) && SameBits(second[i], unset));

  bool untouched = true;
  if (reply.size() < 2 * std::size_t{count} + 1) {
    Require(result == KRO_E_COMMUNICATION);
  } else if (reply.code() != KRO_OK) {
    Require(result == reply.code());
  } else {
    // Each value in order is stored as it converts; the first that does not ends the read.
    untouched = false;
    bool stopped = false;
    for (std::size_t i = 0; i < 2 * std::size_t{count}; ++i) {
      const double stored = (i % 2 == 0 ? first : second)[i / 2];
      if (stopped) {
        Require(SameBits(stored, unset));
        continue;
      }
      double value = 0;
      if (kro::ParseDoubleStrict(reply[1 + i], value)) {
        Require(SameBits(stored, value));
      } else {
        Require(SameBits(stored, unset));
        stopped = true;
      }
    }
    Require(result == (stopped ? KRO_E_MALFORMED_NUMBER : KRO_OK));
  }
  if (untouched) {
    for (std::size_t i = 0; i < count; ++i) Require(SameBits(first[i], unset) && SameBits(second[i], unset));
  }
}

void FuzzVariableStatusesFor(std::string_view statuses, std::uint32_t count) {
  // The records given, with a record's worth of guard on either side.
  const std::size_t guard = kro::kDescriptorSize;
  std::vector<unsigned char> buffer(guard + count * kro::kDescriptorSize + guard);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 31 + 7);
  const std::vector<unsigned char> before = buffer;
  const std::uint32_t result = kro::ReadVariableStatuses(statuses, count, buffer.data() + guard);

  std::vector<std::string_view> codes;
  for (std::size_t at = 0;;) {
    const std::size_t end = statuses.find(';', at);
    codes.push_back(statuses.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (codes.size() != count) {
    Require(result == KRO_E_STATUS_COUNT);
    Require(buffer == before);
    return;
  }
  Require(result == KRO_OK);
  std::vector<unsigned char> expected = before;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t code = kro::ParseHex(codes[i]);
    CheckCode(codes[i], code);
    for (std::size_t k = 0; k < 4; ++k) {
      expected[guard + i * kro::kDescriptorSize + kro::kDescriptorStatusOffset + k] =
          static_cast<unsigned char>(code >> (8 * k));
    }
  }
  Require(buffer == expected);
}

void FuzzVariableStatuses(std::string_view statuses, std::uint32_t count) {
  FuzzVariableStatusesFor(statuses, count);
  // Also with the count the text holds, so that the stores are reached whatever the count.
  std::uint32_t held = 1;
  for (const char c : statuses) held += c == ';';
  if (held != count && held <= 64) FuzzVariableStatusesFor(statuses, held);
}

void FuzzFilesTotal(std::string_view body) {
  const FieldReply reply{std::string(body)};
  constexpr std::uint64_t kBefore = 0x0123456789abcdefu;
  std::uint64_t total = kBefore;
  const std::uint32_t result = kro::ReadFilesTotal(reply, total);
  const std::uint32_t code = reply.code();
  if (code != KRO_OK) {
    Require(result == code && total == kBefore);
    return;
  }
  if (reply.size() < 2 || reply[1].empty()) {
    Require(result == KRO_OK && total == kBefore);
    return;
  }
  // Decimal digits once the commas are dropped, at least one, within 64 bits.
  bool number = false;
  std::uint64_t value = 0;
  for (const char c : reply[1]) {
    if (c == ',') continue;
    if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      number = false;
      break;
    }
    number = true;
  }
  if (number) {
    Require(result == KRO_OK && total == value);
  } else {
    Require(result == KRO_E_MALFORMED_NUMBER && total == kBefore);
  }
}

void CheckSizeAnswer(std::string_view text) {
  // At most 15 bytes: an optional sign, then at least one decimal digit, within 32 bits.
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  bool valid = text.size() <= 15 && !digits.empty();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!valid) break;
    valid = c >= '0' && c <= '9';
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  valid = valid && value <= 0xFFFFFFFFu;
  std::uint32_t size = 0;
  Require(kro::ReadSizeAnswer(text, size) == valid);
  if (valid) Require(size == static_cast<std::uint32_t>(negative ? 0u - value : value));
  // Within the length limit the host reads a size exactly as the controller does.
  std::uint32_t theirs = 0;
  if (text.size() <= 15) Require(kro::ParseContentSize(text, theirs) == valid && (!valid || theirs == size));
}

void FuzzFileAnswers(std::string_view text) {
  Require(kro::IsDigestAnswer(text) == (text.size() <= 40));
  CheckSizeAnswer(text);
  // The same text widened with leading zeros to either side of the length limit, which
  // random bytes seldom reach with digits only.
  if (text.size() < 15) {
    const std::size_t sign = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
    for (const std::size_t width : {15, 16}) {
      std::string widened(text.substr(0, sign));
      widened.append(width - text.size(), '0');
      widened.append(text.substr(sign));
      CheckSizeAnswer(widened);
    }
  }
}

void FuzzInlineFile(std::string_view body) {
  const FieldReply reply{std::string(body)};
  std::string_view content, digest;
  const std::uint32_t result = kro::ReadInlineFile(reply, content, digest);
  if (reply.code() != KRO_OK) {
    Require(result == reply.code());
  } else if (reply.size() < 3) {
    Require(result == KRO_E_COMMUNICATION);
  } else {
    Require(result == KRO_OK);
    // Views of the second and third fields, inside the reply itself.
    Require(content.data() == reply[1].data() && content.size() == reply[1].size());
    Require(digest.data() == reply[2].data() && digest.size() == reply[2].size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned choice = data[0] % 8;
  const std::uint32_t count = data[1] % (kMaxCount + 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  FuzzParseReply(bytes);
  FuzzFieldReply(bytes);
  switch (choice) {
    case 0: break;
    case 1: FuzzReplyTable(bytes, count); break;
    case 2: FuzzMotionData(bytes); break;
    case 3: FuzzAxesPositions(bytes, count); break;
    case 4: FuzzVariableStatuses(bytes, count); break;
    case 5: FuzzFilesTotal(bytes); break;
    case 6: FuzzFileAnswers(bytes); FuzzInlineFile(bytes); break;
    default:
      FuzzMotionData(bytes);
      FuzzAxesPositions(bytes, count);
      FuzzVariableStatuses(bytes, count);
      FuzzFilesTotal(bytes);
      FuzzFileAnswers(bytes);
      FuzzInlineFile(bytes);
      break;
  }
  return 0;
}
