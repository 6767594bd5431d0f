#include "commands/queries.h"

#include <mutex>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "wire/command_text.h"
#include "protocol/exchange.h"
#include "wire/numbers.h"
#include "link/diagnostics.h"
#include "link/link_state.h"

namespace kro {

namespace {

// The shared reply rule of the controller queries.
Result QueryField(const CommandText& text, std::string_view replyName, std::string& out) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  FieldReply reply;
  if (const Result r = ExchangeForFields(text, replyName, 2, reply); r != KRO_OK) return r;
  if (const Result code = reply.code(); code != KRO_OK) return code;
  out = std::string(reply[1]);
  return KRO_OK;
}

// The directory exists, or has just been created (one level only).
bool DirectoryReady(const std::string& directory) {
  const boost::filesystem::path path(directory);
  boost::system::error_code ec;
  if (boost::filesystem::is_directory(path, ec)) return true;
  boost::filesystem::create_directory(path, ec);
  return !ec;
}

}  // namespace

Result GetPrgNameByID(std::int32_t programId, std::string& out) {
  return QueryField(CommandText("GetProgramNameByID").field(programId), "GetProgramNameByID", out);
}

Result GetPrgInfo(const std::string& programName, std::uint32_t infoKind, std::string& out) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  if (infoKind != 2 && infoKind != 3) {
    return QueryField(CommandText("GetTaskInfo").field(programName).field(static_cast<std::int32_t>(infoKind)),
                      "GetTaskInfo", out);
  }

  LinkState& link = Link();
  std::string value;
  {
    // Taking the messages and emptying them is one step, so that each message is handed
    // out exactly once whatever the listener appends meanwhile.
    std::lock_guard<std::mutex> hold(link.statusLock);
    TaskRecord& task = link.status.FindOrAddTask(programName);
    if (infoKind == 3) {
      value = task.state;
    } else {
      value = std::move(task.messages);
      task.messages.clear();
    }
  }
  if (infoKind == 2) {
    if (value.empty()) return KRO_E_NO_TASK_MESSAGES;
    WriteLine("message:", value);
  }
  out = std::move(value);
  return KRO_OK;
}

Result GetFileInfo(const std::string& fileName, std::int32_t infoIndex, std::string& out) {
  return QueryField(CommandText("GetFileInfo").field(fileName).field(infoIndex), "GetFileInfo", out);
}

Result GetKROFiles(const std::string& directory, std::uint64_t& totalBytes) {
  if (const Result r = CheckPreconditions(StateRule::kNotZero); r != KRO_OK) return r;
  LinkState& link = Link();
  {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.receivedBytes = 0;
  }
  // A directory that cannot be made (its parent is missing, or a file has its name) could
  // hold none of the files, so the controller is not asked for them; the upload directory
  // stays as it was.
  if (!DirectoryReady(directory)) return KRO_E_FILE_MISSING;
  {
    std::lock_guard<std::mutex> hold(link.statusLock);
    link.status.uploadDirectory = directory;
  }

  FieldReply reply;
  if (const Result r = ExchangeForFields(CommandText("GetKROFiles").field(directory), "GetKROFiles", 1, reply);
      r != KRO_OK)
    return r;
  const Result code = reply.code();
  // An empty second field (a body of the code and a separator) announces no total, like a
  // body without one. A total that is not a number is reported, and `totalBytes` kept: the
  // controller sends the files all the same, but the host could not tell when all are in.
  if (code == KRO_OK && reply.size() >= 2 && !reply[1].empty()) {
    std::uint64_t total = 0;
    if (!ParseUnsigned64(WithoutCommas(reply[1]), total)) return KRO_E_MALFORMED_NUMBER;
    totalBytes = total;
  }
  return code;
}

}  // namespace kro
