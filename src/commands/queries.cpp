#include "commands/queries.h"

#include <filesystem>
#include <system_error>

#include "link/diagnostics.h"
#include "protocol/caller_buffers.h"
#include "protocol/exchange.h"
#include "protocol/field_query.h"
#include "wire/command_text.h"
#include "wire/reply_readers.h"

namespace kro {

namespace {

// A query into a caller's buffer, after the checks every query makes first.
template <typename Query>
Result QueryInto(LinkState& link, bool argumentsPresent, char* buffer, std::uint32_t* length, Query&& query) {
  if (length != nullptr) *length = 0;
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (!argumentsPresent || AnyNull(buffer, length)) return KRO_E_INVALID_ARGUMENT;
  std::string value;
  const Result r = query(value);
  if (r == KRO_OK) WriteToCaller(value, buffer, length);
  return r;
}

// The task table's answers: kind 3 the state, kind 2 the messages, taken away.
Result TaskTableAnswer(LinkState& link, const std::string& programName, std::uint32_t infoKind, std::string& out) {
  // Taking the messages and emptying them is one step, so that each message is handed out
  // exactly once whatever the listener appends meanwhile.
  std::string value = link.withStatus([&](StatusState& status) {
    TaskRecord& task = status.FindOrAddTask(programName);
    return infoKind == 3 ? task.state : std::exchange(task.messages, {});
  });
  if (infoKind == 2) {
    if (value.empty()) return KRO_E_NO_TASK_MESSAGES;
    WriteLine("message:", value);
  }
  out = std::move(value);
  return KRO_OK;
}

// The directory exists, or has just been created (one level only).
bool DirectoryReady(const std::string& directory) {
  const std::filesystem::path path(directory);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  std::filesystem::create_directory(path, ec);
  return !ec;
}

}  // namespace

Result GetPrgNameByID(LinkState& link, std::int32_t programId, char* name, std::uint32_t* nameLength) {
  return QueryInto(link, true, name, nameLength, [&](std::string& out) {
    return QueryField(link, CommandText("GetProgramNameByID").field(programId), "GetProgramNameByID", out);
  });
}

Result GetPrgInfo(LinkState& link, const char* programName, std::uint32_t infoKind, char* info,
                  std::uint32_t* infoLength) {
  return QueryInto(link, programName != nullptr, info, infoLength, [&](std::string& out) {
    if (infoKind == 2 || infoKind == 3) return TaskTableAnswer(link, programName, infoKind, out);
    return QueryField(link, CommandText("GetTaskInfo").field(programName).field(static_cast<std::int32_t>(infoKind)),
                      "GetTaskInfo", out);
  });
}

Result GetFileInfo(LinkState& link, const char* fileName, std::int32_t infoIndex, char* info,
                   std::uint32_t* infoLength) {
  return QueryInto(link, fileName != nullptr, info, infoLength,
                   [&](std::string& out) { return QueryFileInfo(link, fileName, infoIndex, out); });
}

Result GetKROFiles(LinkState& link, const char* directory, std::uint64_t* totalBytes) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (AnyNull(directory, totalBytes)) return KRO_E_INVALID_ARGUMENT;
  link.withStatus([](StatusState& status) { status.receivedBytes = 0; });
  // A directory that cannot be made (its parent is missing, or a file has its name) could
  // hold none of the files, so the controller is not asked for them; the upload directory
  // stays as it was.
  if (!DirectoryReady(directory)) return KRO_E_FILE_MISSING;
  link.withStatus([&](StatusState& status) { status.uploadDirectory = directory; });

  FieldReply reply;
  const Result r = ExchangeForFields(link, CommandText("GetKROFiles").field(directory), "GetKROFiles", 1, reply);
  if (r != KRO_OK) return r;
  return ReadFilesTotal(reply, *totalBytes);
}

}  // namespace kro
