#include "commands/queries.h"

#include <filesystem>
#include <system_error>

#include "files/local_paths.h"
#include "base/diagnostics.h"
#include "protocol/exchange.h"
#include "protocol/field_query.h"
#include "wire/command_text.h"
#include "wire/reply_readers.h"

namespace kro {

namespace {

// A query into a caller's buffer, after the checks every query makes first.
template <typename Query>
Result QueryInto(LinkState& link, bool argumentsPresent, const CallerBuffer& out, Query&& query) {
  if (out.length != nullptr) *out.length = 0;
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (!argumentsPresent || !out.valid()) return KRO_E_INVALID_ARGUMENT;
  return query();
}

// The task table's answers: kind 3 the state, kind 2 the messages, taken away.
Result TaskTableAnswer(LinkState& link, const std::string& programName, std::uint32_t infoKind,
                       const CallerBuffer& out) {
  // Taking the messages and emptying them is one step, so that each message is handed out
  // exactly once whatever the listener appends meanwhile. Messages that do not fit stay for
  // the retry, and new ones may join them by then.
  std::string value;
  const Result r = link.withStatus([&](StatusState& status) {
    TaskRecord& task = status.FindOrAddTask(programName);
    std::string& answer = infoKind == 3 ? task.state : task.messages;
    if (!out.fits(answer.size())) return out.put(answer);
    value = infoKind == 3 ? answer : std::exchange(answer, {});
    return Result{KRO_OK};
  });
  if (r != KRO_OK) return r;
  if (infoKind == 2) {
    if (value.empty()) return KRO_E_NO_TASK_MESSAGES;
    WriteLine("message:", value);
  }
  return out.put(value);
}

// The directory exists, or has just been created (one level only).
bool DirectoryReady(const std::string& directory) {
  const std::filesystem::path path = PathOf(directory);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  std::filesystem::create_directory(path, ec);
  return !ec;
}

}  // namespace

Result GetPrgNameByID(LinkState& link, std::int32_t programId, const CallerBuffer& name) {
  return QueryInto(link, true, name, [&] {
    return QueryFieldInto(link, CommandText("GetProgramNameByID").field(programId), "GetProgramNameByID", name);
  });
}

Result GetPrgInfo(LinkState& link, const char* programName, std::uint32_t infoKind, const CallerBuffer& info) {
  // A task name is refused for every kind alike, though kinds 2 and 3 send nothing: no task
  // the controller reports can have it.
  return QueryInto(link, programName != nullptr && IsFieldName(programName), info, [&] {
    if (infoKind == 2 || infoKind == 3) {
      // A reply held for this thread answers only its very next call.
      link.heldReplies().drop();
      return TaskTableAnswer(link, programName, infoKind, info);
    }
    return QueryFieldInto(
        link, CommandText("GetTaskInfo").name(programName).field(static_cast<std::int32_t>(infoKind)), "GetTaskInfo",
        info);
  });
}

Result GetFileInfo(LinkState& link, const char* fileName, std::int32_t infoIndex, const CallerBuffer& info) {
  return QueryInto(link, fileName != nullptr && IsFieldName(fileName), info, [&] {
    return QueryFieldInto(link, CommandText("GetFileInfo").name(fileName).field(infoIndex), "GetFileInfo", info);
  });
}

Result GetKROFiles(LinkState& link, const char* directory, std::uint64_t* totalBytes) {
  if (const Result r = CheckPreconditions(link, StateRule::kNotZero); r != KRO_OK) return r;
  if (AnyNull(directory, totalBytes) || !IsFieldName(directory)) return KRO_E_INVALID_ARGUMENT;
  link.withStatus([](StatusState& status) { status.receivedBytes = 0; });
  // A directory that cannot be made (its parent is missing, or a file has its name) could
  // hold none of the files, so the controller is not asked for them; the upload directory
  // stays as it was.
  if (!DirectoryReady(directory)) return KRO_E_FILE_MISSING;
  link.withStatus([&](StatusState& status) { status.uploadDirectory = directory; });

  FieldReply reply;
  const Result r = ExchangeForFields(link, CommandText("GetKROFiles").name(directory), "GetKROFiles", 1, reply);
  if (r != KRO_OK) return r;
  return ReadFilesTotal(reply, *totalBytes);
}

}  // namespace kro
