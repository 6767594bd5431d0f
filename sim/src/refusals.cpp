/*
 * Builds the sentence that goes with a refused command, and reads result codes back out of reply
 * texts. ExplainRefusal has Subject turn the command word and its fields into a noun phrase, hands
 * that phrase to Why, which picks a sentence by code, and then cleans the finished text of
 * separators. CodeMeaning is a separate table that knows the code but not the request, and
 * ReplyCode works on the raw payload alone. No state is kept between calls, so they may come in
 * any order.
 */
#include "refusals.h"

#include <algorithm>

#include "wire/hex.h"

namespace kro::sim {

namespace {

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// What field 0 names, by command word.
std::string Subject(const Request& r) {
  const std::string first(r.field(0));
  const std::string_view word = r.name;
  // These words share one phrase because the sentences in Why are built around it: "program demo"
  // has to read well after "no " and "the task of " as well as at the start.
  if (IsOneOf(word, {"Compile", "RlsCompile", "DbCompile", "Run", "Stop", "GetTaskInfo", "DbInit", "DbQuit",
                     "DbBreakpoint", "DbClearpoint", "DbDeletepoints", "DbRun", "DbContinue", "DbStep", "DbNext",
                     "DbPause", "DbLocalVars", "DeleteDcypSource"}))
    return "program " + first;
  if (IsOneOf(word, {"GetVeskInfo", "SetVeskInfo"})) return "setting " + first;
  if (IsOneOf(word, {"GetMotionVars", "SetMotionVars"}))
    return "motion block " + first + " " + std::string(r.field(1));
  if (IsOneOf(word, {"GetGlobalVars", "SetGlobalVars"}))
    return "globals of type " + first + " from " + std::string(r.field(1));
  if (word == "GetProgramNameByID") return "program number " + first;
  if (IsOneOf(word, {"LoadFile", "LoadFileContext", "GetFileInfo", "DownFile", "DownFileUncheck"}))
    return "file " + first;
  if (word == "Command") return "free command '" + first + "'";
  if (word == "GetAxesPosInfo") return "the axes asked for";
  if (IsOneOf(word, {"LoadProject", "BackUpProject", "DownProject"})) return "the project";
  // A command word not listed above stands for itself, so a new command still gets a readable
  // sentence before it has a phrase of its own.
  return std::string(word);
}

std::string Why(const Request& r, Code code, const std::string& subject) {
  const std::string program(r.field(0));
  switch (code) {
    case kUnknownCommand:
      // The subject is left out here because the word itself was not recognised. For Command the
      // word is known and field 0 is what was not.
      return r.name == "Command" ? "unknown free command '" + std::string(r.field(0)) + "'"
                                 : "unknown command word '" + std::string(r.name) + "'";
    case kBadArgument: return std::string(r.name) + ": a field is missing, malformed or out of its range";
    case kNotFound:
      if (r.name == "DbClearpoint") return "no breakpoint at line " + std::string(r.field(1)) + " of " + subject;
      if (r.name == "GetTaskInfo") return "no information " + std::string(r.field(1)) + " about " + subject;
      return "no " + subject;
    case kDigestMismatch: return subject + ": the bytes received do not match their digest";
    case kCompileError: return subject + " does not compile";
    case kNotCompiled: return subject + " is not compiled (compile it first)";
    case kTaskBusy: return "the task of " + subject + " is running or being debugged (stop it first)";
    case kRuntimeError: return "the task of " + subject + " stopped on an error";
    case kLocked: return "the controller is locked (unlock it first)";
    case kWrongPassword: return "wrong password: the controller is locked with another one";
    case kNotDebugging: return subject + " is not in debug mode (put it there with DbInit)";
    case kNoStatement: return "line " + std::string(r.field(1)) + " of " + subject + " holds no statement";
    case kReadOnly: return subject + " cannot be written";
    case kAxisBusy: return "an axis asked to move is still moving";
    case kStoreFailed: return subject + ": the store directory could not be written";
    case kTooLarge: return subject + ": beyond the simulator's limits";
    case kInlineSeparator: return subject + " holds a field separator and cannot travel inline";
    case kBadProject: return subject + ": a project file that cannot be read, or one of another project";
    case kNoKey: return subject + ": encrypted source, and the simulator has no key";
    case kCannotDecrypt: return subject + ": the simulator's key does not decrypt it";
    case kReaderBehind: return "reader fell behind";
    // A code without a case still yields a sentence, with its digits for looking it up.
    default: return subject + ": refused with code " + ToHex8(code);
  }
}

}  // namespace

std::string ExplainRefusal(const Request& request, Code code) {
  std::string text = Why(request, code, Subject(request));
  // Fields travel unescaped: a separator from the command's own fields must not split this one.
  std::replace(text.begin(), text.end(), '|', '/');
  return text;
}

// The views point at string literals, so they stay valid after the call. A new code needs a case
// here as well as in Why: without one this gives an empty text, while Why falls back to the
// digits.
std::string_view CodeMeaning(Code code) {
  switch (code) {
    case kUnknownCommand: return "command word or free command not known";
    case kBadArgument: return "a field is missing, malformed or out of its range";
    case kNotFound: return "no such file, program, task, item, variable or block";
    case kDigestMismatch: return "a received file does not match its digest";
    case kCompileError: return "the program does not compile";
    case kNotCompiled: return "no compiled image of the present source";
    case kTaskBusy: return "the program's task is running or being debugged";
    case kRuntimeError: return "a task stopped on an error";
    case kLocked: return "refused while the controller is locked";
    case kWrongPassword: return "the digest is not the controller's password";
    case kNotDebugging: return "the program is not in debug mode";
    case kNoStatement: return "a breakpoint on a line without a statement";
    case kReadOnly: return "a setting that cannot be written";
    case kAxisBusy: return "a free move on an axis that is still moving";
    case kStoreFailed: return "the store directory could not be written";
    case kTooLarge: return "a frame, file or reply beyond the simulator's limits";
    case kInlineSeparator: return "a project file to send inline holds \"|\"";
    case kBadProject: return "a project file that cannot be read, or a second one";
    case kNoKey: return "an encrypted program, and the simulator has no key";
    case kCannotDecrypt: return "an encrypted program the key does not decrypt";
    case kReaderBehind: return "the host fell too far behind reading data channel 1";
    default: return {};
  }
}

bool ReplyCode(std::string_view payload, Code& code) {
  const std::size_t bar = payload.find('|');
  // The 9 is the bar plus 8 digits: "Run|A0000003" has its bar at 3 and 12 characters, just
  // enough. This also keeps the reads below within the payload.
  if (bar == std::string_view::npos || payload.size() < bar + 9) return false;
  const std::string_view digits = payload.substr(bar + 1, 8);
  // The digits must fill their field: in "Run|A00000031" position 12 holds another digit, so it is
  // turned down, while a bar there is accepted.
  if (payload.size() > bar + 9 && payload[bar + 9] != '|') return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      }))
    return false;
  // Reached only with exactly 8 hexadecimal digits, which fit the 32 bits of a Code. On every
  // false return the caller's code keeps its old value.
  code = ParseHex(digits);
  return true;
}

}  // namespace kro::sim
