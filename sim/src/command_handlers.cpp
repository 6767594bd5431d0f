#include "command_handlers.h"

#include <algorithm>

#include "wire/fields.h"
#include "wire/hex.h"
#include "socket_io.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

constexpr std::size_t kDescriptorSize = 156;
constexpr std::size_t kDescriptorNameSize = 148;
constexpr std::int64_t kMaxDescriptors = 4096;
constexpr std::int64_t kMaxAxesAsked = 4096;
constexpr auto kPushWait = std::chrono::seconds(10);

bool IsHexDigits(std::string_view text) {
  if (text.empty() || text.size() > 8) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// The fields of a reply that carries data: the code, then every field followed by "|". The
// trailing separator keeps a failure code readable for a host that needs two fields.
std::string FieldsReply(std::string_view name, Code code, const std::vector<std::string>& fields = {}) {
  std::string reply(name);
  reply += '|';
  reply += ToHex8(code);
  reply += '|';
  for (const std::string& field : fields) {
    reply += field;
    reply += '|';
  }
  return reply;
}

// A reply that is its code alone. Nothing may follow the code: a host reads the whole body
// as the code, and a separator after it would read as failure.
std::string CodeReply(std::string_view name, Code code) { return std::string(name) + "|" + ToHex8(code); }

std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

}  // namespace

// A command text taken apart: the name, and the fields after it. The separator that ends
// the last field makes an empty field of its own, which is dropped; `rest(i)` gives the raw
// text from field i on, for commands whose last part may hold separators or none at all.
struct CommandHandlers::Request {
  explicit Request(std::string_view payload) : text(payload) {
    fields = SplitKeepEmpty(payload, '|');
    name = fields.front();
    fields.erase(fields.begin());
    if (!fields.empty() && fields.back().empty()) fields.pop_back();
  }

  bool has(std::size_t i) const { return i < fields.size(); }
  std::string_view field(std::size_t i) const { return has(i) ? fields[i] : std::string_view(); }
  bool integer(std::size_t i, std::int64_t& value) const { return has(i) && ParseInteger(fields[i], value); }
  // Everything after field i's leading separator, raw (the separator after the name leads
  // field 0); false when the text has fewer fields.
  bool rest(std::size_t i, std::string_view& out) const {
    std::size_t at = name.size();
    for (std::size_t k = 0; k < i && at < text.size(); ++k) at = text.find('|', at + 1);
    if (at >= text.size()) return false;
    out = text.substr(at + 1);
    return true;
  }

  std::string_view text;
  std::string_view name;
  std::vector<std::string_view> fields;
};

const CommandHandlers::Entry CommandHandlers::kEntries[] = {
    {"Compile", &CommandHandlers::programCommand, Shape::kCode, false},
    {"RlsCompile", &CommandHandlers::programCommand, Shape::kCode, false},
    {"DbCompile", &CommandHandlers::programCommand, Shape::kCode, false},
    {"Run", &CommandHandlers::programCommand, Shape::kCode, false},
    {"Stop", &CommandHandlers::programCommand, Shape::kCode, false},
    {"DbInit", &CommandHandlers::programCommand, Shape::kCode, false},
    {"DbQuit", &CommandHandlers::programCommand, Shape::kCode, false},
    {"DbDeletepoints", &CommandHandlers::programCommand, Shape::kCode, true},
    {"DbBreakpoint", &CommandHandlers::breakpoint, Shape::kCode, true},
    {"DbClearpoint", &CommandHandlers::breakpoint, Shape::kCode, true},
    {"DbRun", &CommandHandlers::debugStep, Shape::kFields, false},
    {"DbContinue", &CommandHandlers::debugStep, Shape::kFields, true},
    {"DbStep", &CommandHandlers::debugStep, Shape::kFields, true},
    {"DbNext", &CommandHandlers::debugStep, Shape::kFields, true},
    {"DbPause", &CommandHandlers::debugStep, Shape::kFields, true},
    {"DbLocalVars", &CommandHandlers::localVariables, Shape::kFields, true},
    {"ResetCtrl", &CommandHandlers::resetController, Shape::kCode, false},
    {"WriteInitial", &CommandHandlers::writeInitial, Shape::kCode, false},
    {"ResetMotion", &CommandHandlers::resetMotion, Shape::kCode, false},
    {"DeleteDcypSource", &CommandHandlers::deleteDecryptedSource, Shape::kCode, false},
    {"GetGlobalVars", &CommandHandlers::getGlobals, Shape::kFields, false},
    {"SetGlobalVars", &CommandHandlers::setGlobals, Shape::kCode, true},
    {"GetVeskInfo", &CommandHandlers::getSetting, Shape::kFields, false},
    {"SetVeskInfo", &CommandHandlers::setSetting, Shape::kCode, false},
    {"GetMotionVars", &CommandHandlers::getMotion, Shape::kCode, false},
    {"SetMotionVars", &CommandHandlers::setMotion, Shape::kCode, false},
    {"GetProgramNameByID", &CommandHandlers::programName, Shape::kFields, false},
    {"GetTaskInfo", &CommandHandlers::taskInfo, Shape::kFields, false},
    {"GetFileInfo", &CommandHandlers::fileInfo, Shape::kFields, false},
    {"GetKROFiles", &CommandHandlers::pushFiles, Shape::kFields, false},
    {"GetVariables", &CommandHandlers::variables, Shape::kStatuses, false},
    {"GetAxesPosInfo", &CommandHandlers::axisPositions, Shape::kFields, false},
    {"Command", &CommandHandlers::freeCommand, Shape::kFields, false},
    {"LockController", &CommandHandlers::lockCommand, Shape::kCode, false},
    {"UnlockController", &CommandHandlers::lockCommand, Shape::kCode, false},
    // The file receivers check the lock themselves: the file's bytes must be read even when
    // the file is refused.
    {"DownFile", &CommandHandlers::receiveFile, Shape::kCode, false},
    {"DownFileUncheck", &CommandHandlers::receiveFile, Shape::kCode, false},
    {"LoadFile", &CommandHandlers::loadFile, Shape::kFields, true},
    {"LoadFileContext", &CommandHandlers::loadFileContent, Shape::kCode, false},
};

const CommandHandlers::Entry* CommandHandlers::find(std::string_view name) {
  for (const Entry& entry : kEntries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::string CommandHandlers::refusal(std::string_view name, Shape shape, Code code) {
  switch (shape) {
    case Shape::kFields: return FieldsReply(name, code);
    case Shape::kStatuses: return FieldsReply(name, code, {ToHex8(code), ""});
    case Shape::kCode: break;
  }
  return CodeReply(name, code);
}

void CommandHandlers::handle(std::string_view payload, CommandStream& stream) {
  const Request request(payload);
  // A text that starts with a separator has no name, so no reply could be matched to it.
  if (request.name.empty()) return;
  const Entry* entry = find(request.name);
  if (entry == nullptr) return stream.reply(CodeReply(request.name, kUnknownCommand));
  if (entry->refusedWhileLocked && controller_.locked()) {
    return stream.reply(refusal(request.name, entry->shape, kLocked));
  }
  (this->*entry->handler)(request, stream);
}

std::string CommandHandlers::RefusalReply(std::string_view payload, Code code) {
  const std::string_view name = payload.substr(0, payload.find('|'));
  const Entry* entry = find(name);
  return refusal(name, entry != nullptr ? entry->shape : Shape::kCode, code);
}

void CommandHandlers::programCommand(const Request& r, CommandStream& s) {
  const std::string_view program = r.field(0);
  Code code = kBadArgument;
  if (!program.empty()) {
    if (r.name == "Compile" || r.name == "RlsCompile" || r.name == "DbCompile") {
      // The simulator compiles release and debug builds alike; every compiled program can be
      // debugged.
      code = controller_.compile(program);
    } else if (r.name == "Run") {
      code = controller_.run(program);
    } else if (r.name == "Stop") {
      code = controller_.stopTask(program);
    } else if (r.name == "DbInit") {
      code = controller_.debugInit(program);
    } else if (r.name == "DbQuit") {
      code = controller_.debugQuit(program);
    } else {
      code = controller_.deleteBreakpoints(program);
    }
  }
  s.reply(CodeReply(r.name, code));
}

void CommandHandlers::breakpoint(const Request& r, CommandStream& s) {
  std::int64_t line = 0;
  Code code = kBadArgument;
  if (!r.field(0).empty() && r.integer(1, line)) {
    code = r.name == "DbBreakpoint" ? controller_.setBreakpoint(r.field(0), line)
                                    : controller_.clearBreakpoint(r.field(0), line);
  }
  s.reply(CodeReply(r.name, code));
}

void CommandHandlers::debugStep(const Request& r, CommandStream& s) {
  static const struct {
    const char* name;
    DebugAction action;
  } kActions[] = {{"DbRun", DebugAction::kRun},
                  {"DbContinue", DebugAction::kContinue},
                  {"DbStep", DebugAction::kStep},
                  {"DbNext", DebugAction::kNext},
                  {"DbPause", DebugAction::kPause}};
  DebugAction action = DebugAction::kPause;
  for (const auto& a : kActions) {
    if (r.name == a.name) action = a.action;
  }
  if (r.field(0).empty()) return s.reply(FieldsReply(r.name, kBadArgument));
  std::uint32_t line = 0;
  const Code code = controller_.debug(r.field(0), action, line);
  s.reply(code == kOk ? FieldsReply(r.name, code, {ToHex8(line)}) : FieldsReply(r.name, code));
}

void CommandHandlers::localVariables(const Request& r, CommandStream& s) {
  // The scope is accepted and not used: a program of this BASIC has one set of variables.
  if (r.field(0).empty()) return s.reply(FieldsReply(r.name, kBadArgument));
  std::string listing;
  const Code code = controller_.localVariables(r.field(0), listing);
  s.reply(code == kOk ? FieldsReply(r.name, code, {listing}) : FieldsReply(r.name, code));
}

void CommandHandlers::resetController(const Request&, CommandStream&) {
  // The host awaits no reply to a reset.
  controller_.reset();
}

void CommandHandlers::writeInitial(const Request& r, CommandStream& s) {
  controller_.writeInitial();
  s.reply(CodeReply(r.name, kOk));
}

void CommandHandlers::resetMotion(const Request& r, CommandStream& s) {
  controller_.resetMotion();
  s.reply(CodeReply(r.name, kOk));
}

void CommandHandlers::deleteDecryptedSource(const Request& r, CommandStream& s) {
  // The simulator runs sources as they are and keeps no decrypted copies, so there is never
  // anything to delete; the name is still checked.
  s.reply(CodeReply(r.name, FileStore::IsValidName(r.field(0)) ? kOk : kBadArgument));
}

void CommandHandlers::getGlobals(const Request& r, CommandStream& s) {
  std::int64_t type = 0, start = 0, count = 0;
  if (!r.integer(0, type) || !r.integer(1, start) || !r.integer(2, count)) {
    return s.reply(FieldsReply(r.name, kBadArgument));
  }
  std::vector<std::string> values;
  const Code code = controller_.readGlobals(type, start, count, values);
  s.reply(code == kOk ? FieldsReply(r.name, code, {Join(values, ',')}) : FieldsReply(r.name, code));
}

void CommandHandlers::setGlobals(const Request& r, CommandStream& s) {
  std::int64_t type = 0, start = 0, count = 0;
  if (!r.integer(0, type) || !r.integer(1, start) || !r.integer(2, count) ||
      count != static_cast<std::int64_t>(r.fields.size()) - 3) {
    return s.reply(CodeReply(r.name, kBadArgument));
  }
  const std::vector<std::string_view> values(r.fields.begin() + 3, r.fields.end());
  s.reply(CodeReply(r.name, controller_.writeGlobals(type, start, values)));
}

void CommandHandlers::getSetting(const Request& r, CommandStream& s) {
  std::int64_t item = 0, subIndex = 0;
  if (!r.integer(0, item) || (r.has(1) && !r.integer(1, subIndex))) return s.reply(FieldsReply(r.name, kBadArgument));
  std::string value;
  const Code code = controller_.setting(item, value);
  s.reply(code == kOk ? FieldsReply(r.name, code, {value}) : FieldsReply(r.name, code));
}

void CommandHandlers::setSetting(const Request& r, CommandStream& s) {
  // "SetVeskInfo|item|value": the value runs to the end of the text, with no separator after.
  std::int64_t item = 0;
  std::string_view value;
  if (!r.integer(0, item) || !r.rest(1, value)) return s.reply(CodeReply(r.name, kBadArgument));
  s.reply(CodeReply(r.name, controller_.setSetting(item, value)));
}

void CommandHandlers::getMotion(const Request& r, CommandStream& s) {
  std::int64_t group = 0, index = 0;
  std::string bytes;
  Code code = kBadArgument;
  if (r.integer(0, group) && r.integer(1, index)) code = controller_.readMotionBlock(group, index, bytes);
  // The host takes exactly 8 digits of code, one separator, and all the rest as the block.
  s.reply(code == kOk ? std::string(r.name) + "|" + ToHex8(code) + "|" + bytes : CodeReply(r.name, code));
}

void CommandHandlers::setMotion(const Request& r, CommandStream& s) {
  // "SetMotionVars|group|index|" and the block's raw bytes, which may hold separators.
  std::int64_t group = 0, index = 0;
  std::string_view bytes;
  if (!r.integer(0, group) || !r.integer(1, index) || !r.rest(2, bytes)) {
    return s.reply(CodeReply(r.name, kBadArgument));
  }
  s.reply(CodeReply(r.name, controller_.writeMotionBlock(group, index, bytes)));
}

void CommandHandlers::programName(const Request& r, CommandStream& s) {
  std::int64_t id = 0;
  std::string name;
  const Code code = r.integer(0, id) ? controller_.programName(id, name) : kBadArgument;
  s.reply(code == kOk ? FieldsReply(r.name, code, {name}) : FieldsReply(r.name, code));
}

void CommandHandlers::taskInfo(const Request& r, CommandStream& s) {
  std::int64_t kind = 0;
  std::string text;
  const Code code = !r.field(0).empty() && r.integer(1, kind) ? controller_.taskInfo(r.field(0), kind, text) : kBadArgument;
  s.reply(code == kOk ? FieldsReply(r.name, code, {text}) : FieldsReply(r.name, code));
}

void CommandHandlers::fileInfo(const Request& r, CommandStream& s) {
  std::int64_t index = 0;
  if (!FileStore::IsValidName(r.field(0)) || !r.integer(1, index) || index < 0 || index > 1) {
    return s.reply(FieldsReply(r.name, kBadArgument));
  }
  std::optional<std::string> info;
  if (index == 0) {
    info = store_.digest(r.field(0));
  } else if (const auto size = store_.size(r.field(0))) {
    info = FormatInteger(*size);
  }
  s.reply(info ? FieldsReply(r.name, kOk, {*info}) : FieldsReply(r.name, kNotFound));
}

void CommandHandlers::pushFiles(const Request& r, CommandStream& s) {
  // The directory is the host's own business; the controller pushes every file it holds, one
  // at a time so that no more than one file waits in memory, and answers once all are out.
  std::uint64_t total = 0;
  for (const FileStore::Entry& entry : store_.list()) {
    const auto content = store_.read(entry.name);
    if (!content) continue;
    publisher_.pushFile(entry.name, *content);
    total += content->size();
    publisher_.flush(kPushWait);
  }
  s.reply(FieldsReply(r.name, kOk, {FormatInteger(total)}));
}

void CommandHandlers::variables(const Request& r, CommandStream& s) {
  // "GetVariables|count|" and count descriptors of 156 bytes. Each names its variable in its
  // first 148 bytes, NUL-terminated; the reply holds a status and a value per descriptor.
  std::int64_t count = 0;
  std::string_view block;
  const bool parsed = r.integer(0, count) && count >= 0 && count <= kMaxDescriptors && r.rest(1, block);
  if (!parsed || block.size() != static_cast<std::size_t>(count) * kDescriptorSize) {
    const std::size_t n = parsed ? static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) : 1;
    const std::vector<std::string> statuses(n, ToHex8(kBadArgument));
    return s.reply(FieldsReply(r.name, kBadArgument, {Join(statuses, ';'), std::string(n - 1, ';')}));
  }
  std::vector<std::string> statuses, values;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string_view descriptor = block.substr(static_cast<std::size_t>(i) * kDescriptorSize, kDescriptorSize);
    const std::string_view area = descriptor.substr(0, kDescriptorNameSize);
    const std::size_t nul = area.find('\0');
    double value = 0;
    const Code code = nul == std::string_view::npos || nul == 0 ? kBadArgument
                                                                : controller_.readVariable(area.substr(0, nul), value);
    statuses.push_back(ToHex8(code));
    values.push_back(code == kOk ? FormatNumber(value) : std::string());
  }
  s.reply(FieldsReply(r.name, kOk, {Join(statuses, ';'), Join(values, ';')}));
}

void CommandHandlers::axisPositions(const Request& r, CommandStream& s) {
  std::int64_t count = 0;
  const bool counted = r.integer(0, count) && count >= 0 && count <= kMaxAxesAsked;
  std::vector<std::int64_t> axes;
  Code code = counted && count == static_cast<std::int64_t>(r.fields.size()) - 1 ? kOk : kBadArgument;
  for (std::size_t i = 1; code == kOk && i < r.fields.size(); ++i) {
    std::int64_t axis = 0;
    if (!r.integer(i, axis)) code = kBadArgument;
    axes.push_back(axis);
  }
  std::vector<std::pair<double, double>> positions;
  if (code == kOk) code = controller_.axisPositions(axes, positions);
  if (code != kOk) {
    // The host counts the fields before it reads the code, so a refusal carries empty
    // fields for every axis asked for.
    return s.reply(FieldsReply(r.name, code, std::vector<std::string>(counted ? 2 * static_cast<std::size_t>(count) : 0)));
  }
  std::vector<std::string> fields;
  for (const auto& [command, feedback] : positions) {
    fields.push_back(FormatNumber(command));
    fields.push_back(FormatNumber(feedback));
  }
  s.reply(FieldsReply(r.name, kOk, fields));
}

void CommandHandlers::freeCommand(const Request& r, CommandStream& s) {
  // "Command|" and the text as the host typed it, with no separator after it.
  std::string_view text;
  std::string answer;
  const Code code = r.rest(0, text) ? controller_.freeCommand(text, answer) : kBadArgument;
  s.reply(code == kOk ? FieldsReply(r.name, code, {answer}) : FieldsReply(r.name, code));
}

void CommandHandlers::lockCommand(const Request& r, CommandStream& s) {
  // "LockController|" and the password's digest, with no separator after it.
  std::string_view digest;
  Code code = kBadArgument;
  if (r.rest(0, digest)) code = r.name == "LockController" ? controller_.lock(digest) : controller_.unlock(digest);
  s.reply(CodeReply(r.name, code));
}

void CommandHandlers::receiveFile(const Request& r, CommandStream& s) {
  // "DownFile|name|size|digest", the size as hexadecimal digits, then the file's raw bytes.
  // Without a readable size there is no telling where the bytes end, so nothing is read.
  if (!r.has(1) || !IsHexDigits(r.field(1))) return s.reply(CodeReply(r.name, kBadArgument));
  const std::uint64_t size = ParseHex(r.field(1));
  Code code = kOk;
  if (!FileStore::IsValidName(r.field(0)) || !IsDigestText(r.field(2)) || r.fields.size() != 3) {
    code = kBadArgument;
  } else if (controller_.locked()) {
    code = kLocked;
  } else if (size > kMaxFileSize) {
    code = kTooLarge;
  }
  std::unique_ptr<FileStore::Receipt> receipt = code == kOk ? store_.receive(r.field(0)) : nullptr;
  if (code == kOk && !receipt) code = kStoreFailed;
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
  s.reply(CodeReply(r.name, code));
}

void CommandHandlers::loadFile(const Request& r, CommandStream& s) {
  if (!FileStore::IsValidName(r.field(0))) return s.reply(FieldsReply(r.name, kBadArgument));
  const auto content = store_.read(r.field(0));
  const auto digest = store_.digest(r.field(0));
  if (!content || !digest) return s.reply(FieldsReply(r.name, kNotFound));
  // Inline content cannot hold a separator; a file that does goes out as it is, and the host
  // finds the cut-short content failing its digest.
  s.reply(FieldsReply(r.name, kOk, {*content, *digest}));
}

void CommandHandlers::loadFileContent(const Request& r, CommandStream& s) {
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
  if (FileStore::IsValidName(r.field(0))) content = store_.read(r.field(0)).value_or(std::string());
  if (content.size() > size) content.resize(size);
  s.raw(content);
  const std::string zeros(64 * 1024, '\0');
  for (std::size_t left = size - content.size(); left > 0;) {
    const std::size_t piece = std::min(left, zeros.size());
    s.raw(std::string_view(zeros.data(), piece));
    left -= piece;
  }
}

}  // namespace kro::sim
