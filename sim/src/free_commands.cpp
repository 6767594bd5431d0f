/*
 * Runs a host's text against the machine at once and hands back a result code with an answer.
 * RunFreeCommand chooses by the first word: BASIC statements go through RunStatement, while
 * VERSION and VAR are answered from the context. ReadReference uses the same compiler and
 * evaluator but yields a number. Expressions are evaluated with no program variables of their own;
 * a program's variable is reached through the context's programVariable callback.
 */
#include "free_commands.h"

#include <cctype>
#include <vector>

#include "basic_compiler.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Stops at the first character that is not a letter, so "vr(3) = 1" gives "VR" and keywords match
// in any case.
std::string FirstWord(std::string_view text) {
  std::string word;
  for (char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

// The words are views into `text` and last only as long as its characters. Trimming on each round
// keeps repeated blanks from yielding empty words.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = Trim(text)).empty()) {
    std::size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

Code RunStatement(std::string_view text, FreeCommandContext& context, std::string& answer) {
  StatementResult compiled = CompileStatement(text);
  if (!compiled.op) return kBadArgument;
  const Op& op = *compiled.op;
  const std::vector<double> noVariables;
  Machine& m = context.machine;
  try {
    // Called only inside the try, so a RuntimeError from an argument ends as kBadArgument.
    auto value = [&](std::size_t i) { return Evaluate(*op.args[i], m, noVariables); };
    switch (op.kind) {
      case OpKind::kPrint:
        if (op.items.empty()) return kBadArgument;
        answer = PrintText(op, m, noVariables);
        if (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return kOk;
      case OpKind::kAssignVr:
        m.writeVr(WholeNumber(value(0), "VR index"), value(1));
        return kOk;
      case OpKind::kSpeed:
        m.setSpeed(WholeNumber(value(0), "axis"), CheckedSpeed(value(1)));
        return kOk;
      case OpKind::kMove:
      case OpKind::kMoveAbs: {
        const std::int64_t axis = WholeNumber(value(0), "axis");
        // Asked before the move is started, so a busy axis gets no new target.
        if (!m.axisIdle(axis)) return kAxisBusy;
        // MOVE counts from the commanded position: at 10, "MOVE 0, 5" targets 15, while "MOVEABS
        // 0, 5" targets 5.
        const double target = op.kind == OpKind::kMoveAbs ? value(1) : m.commandPosition(axis) + value(1);
        m.startMove(axis, target);
        return kOk;
      }
      default:
        return kBadArgument;
    }
  } catch (const RuntimeError&) {
    return kBadArgument;
  }
}

}  // namespace

Code RunFreeCommand(std::string_view text, FreeCommandContext& context, std::string& answer) {
  answer.clear();
  text = Trim(text);
  if (!text.empty() && text.front() == '?') return RunStatement("PRINT " + std::string(text.substr(1)), context, answer);
  const std::string word = FirstWord(text);
  if (word == "PRINT" || word == "VR" || word == "LET" || word == "SPEED" || word == "MOVE" || word == "MOVEABS") {
    return RunStatement(text, context, answer);
  }
  // The text is already trimmed, so equal lengths mean nothing follows the word; "VERSION 2" ends
  // as kUnknownCommand.
  if (word == "VERSION" && text.size() == word.size()) {
    answer = context.firmwareVersion;
    return kOk;
  }
  if (word == "VAR" && text.size() > 3 && (text[3] == ' ' || text[3] == '\t')) {
    const std::vector<std::string_view> words = Words(text.substr(3));
    if (words.size() != 2) return kBadArgument;
    const auto value = context.programVariable(words[0], words[1]);
    if (!value) return kNotFound;
    answer = FormatNumber(*value);
    return kOk;
  }
  return kUnknownCommand;
}

Code ReadReference(std::string_view reference, FreeCommandContext& context, double& value) {
  // Splits at the first colon; any later one stays in the variable's name.
  const std::size_t colon = reference.find(':');
  if (colon != std::string_view::npos) {
    const auto found = context.programVariable(reference.substr(0, colon), reference.substr(colon + 1));
    if (!found) return kNotFound;
    value = *found;
    return kOk;
  }
  StatementResult compiled = CompileStatement("PRINT " + std::string(reference));
  // Compiling as PRINT also admits lists and quoted text, so exactly one numeric item is required:
  // "1; 2" is refused.
  if (!compiled.op || compiled.op->items.size() != 1 || compiled.op->items[0].isText) return kBadArgument;
  try {
    value = Evaluate(*compiled.op->items[0].value, context.machine, {});
  } catch (const RuntimeError&) {
    // An evaluation failure is kNotFound here, unlike in RunStatement, and `value` keeps what it
    // held.
    return kNotFound;
  }
  return kOk;
}

}  // namespace kro::sim
