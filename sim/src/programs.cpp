// Programs and tasks: compiling, running and stopping programs, and what a host may ask of
// their tasks.
#include "programs.h"

#include <iterator>
#include <utility>

#include "basic_compiler.h"
#include "identity.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

constexpr std::string_view kSourceExtension = ".bas";
constexpr std::string_view kEncryptedExtension = ".enc";

}  // namespace

std::string Programs::LocatedMessage(std::string_view program, int line, std::string_view message) {
  return std::string(program) + " line " + FormatInteger(line) + ": " + std::string(message);
}

Programs::Programs(std::chrono::milliseconds debugReplyLimit, int linesPerTick, FileStore& store,
                   SharedMachine& machine, EventSink& events, std::string decryptionKey)
    : debugReplyLimit_(debugReplyLimit), linesPerTick_(linesPerTick), store_(store),
      sources_(store, std::move(decryptionKey)), machine_(machine), events_(events), status_(statusText()) {}

Programs::~Programs() { stop(); }

std::optional<std::string> Programs::fileOf(std::string_view program) {
  std::string file(program);
  if (FileStore::HasExtension(file, kEncryptedExtension)) {
    file.replace(file.size() - kEncryptedExtension.size(), kEncryptedExtension.size(), kSourceExtension);
  } else if (!FileStore::HasExtension(file, kSourceExtension)) {
    file += kSourceExtension;
  }
  if (!FileStore::IsValidName(file)) return std::nullopt;
  return file;
}

Code Programs::current(const std::string& file, const std::optional<ProgramSources::Origin>& origin,
                       ProgramPtr& program) const {
  if (!origin) return kNotFound;
  const auto found = compiled_.find(file);
  // A source replaced since its compile, plain or encrypted, must be compiled again before it
  // runs.
  if (found == compiled_.end() || !found->second.program || found->second.origin != *origin) {
    return kNotCompiled;
  }
  program = found->second.program;
  return kOk;
}

Programs::Task* Programs::activeTask(const std::string& file) {
  const auto found = tasks_.find(file);
  if (found == tasks_.end() || !active(found->second)) return nullptr;
  return &found->second;
}

void Programs::setState(Task& task, TaskState state) {
  if (task.state == state) return;
  task.state = state;
  events_.taskState(task.name, state);
  changed_.notify_all();
}

void Programs::startExecution(Task& task, std::string_view name, ProgramPtr program, bool debugging) {
  task.name = std::string(name);
  task.program = program;
  task.execution = std::make_unique<Execution>(std::move(program));
  task.debugging = debugging;
  task.goal = Goal::kNone;
  task.pauseRequested = false;
  task.output.clear();
  // A new run reports its start even when the previous one ended in the same state.
  task.state = TaskState::kStopped;
  if (task.execution->finished()) {
    setState(task, TaskState::kEnded);
  } else {
    setState(task, debugging ? TaskState::kPaused : TaskState::kRunning);
  }
  wakeup_.ring();
}

Code Programs::compile(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  // The source is read and compiled without the programs lock, so that the tasks run on
  // meanwhile. The ticket, taken first, keeps a slow compile of an older source from
  // replacing the image of a newer one that finished before it.
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ticket = ++compiles_;
  }
  ProgramSources::Source source;
  std::string problem;
  const Code found = sources_.forCompile(program, *file, source, problem);
  if (found == kNotFound) return kNotFound;
  // An encrypted source that yields no plain one is a failed compile: no image, and never
  // one of the encrypted bytes.
  CompileResult result;
  if (found == kOk) result = Compile(source.text);
  std::lock_guard<std::mutex> hold(mutex_);
  Compiled& compiled = compiled_[*file];
  const bool superseded = compiled.ticket > ticket;
  if (!superseded) compiled = Compiled{result.program, ticket, std::move(source.origin)};
  if (found != kOk) {
    events_.lastError(found, problem);
    return found;
  }
  if (!result.program) {
    events_.lastError(kCompileError, LocatedMessage(program, result.error.line, result.error.message));
    return kCompileError;
  }
  if (superseded) return kOk;
  // Breakpoints survive a compile where their lines still hold statements.
  auto& points = breakpoints_[*file];
  for (auto it = points.begin(); it != points.end();) {
    it = result.program->statementLines.count(*it) ? std::next(it) : points.erase(it);
  }
  return kOk;
}

Code Programs::run(std::string_view program) { return startTask(program, false); }

Code Programs::startTask(std::string_view program, bool debugging) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  const auto origin = sources_.origin(*file);
  std::lock_guard<std::mutex> hold(mutex_);
  // A program has one task; only one in debug mode may be started over, in debug mode.
  const Task* task = activeTask(*file);
  if (task != nullptr && !(debugging && task->debugging)) return kTaskBusy;
  ProgramPtr image;
  if (const Code code = current(*file, origin, image); code != kOk) return code;
  if (!debugging) {
    std::size_t running = 0;
    for (const auto& [key, other] : tasks_) running += active(other) ? 1 : 0;
    if (running >= static_cast<std::size_t>(kMaxTasks)) return kTaskBusy;
  }
  startExecution(tasks_[*file], program, image, debugging);
  updateStatus();
  return kOk;
}

Code Programs::stopTask(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  const bool stored = sources_.exists(*file);
  std::lock_guard<std::mutex> hold(mutex_);
  Task* task = activeTask(*file);
  if (task == nullptr) return tasks_.count(*file) != 0 || stored ? kOk : kNotFound;
  endTask(*task);
  updateStatus();
  return kOk;
}

void Programs::endTask(Task& task) {
  // The axes it set moving go on to their targets, as on a controller whose program ends.
  task.debugging = false;
  setState(task, TaskState::kStopped);
}

void Programs::stopAll() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [file, task] : tasks_) {
    // A task that has ended keeps its end state; it only leaves debug mode.
    if (active(task)) {
      endTask(task);
    } else {
      task.debugging = false;
    }
  }
  updateStatus();
}

Code Programs::taskInfo(std::string_view program, std::int64_t kind, std::string& text) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  const bool stored = sources_.exists(*file);
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  const Task* task = found == tasks_.end() ? nullptr : &found->second;
  if (task == nullptr && !stored) return kNotFound;
  const Execution* execution = task != nullptr ? task->execution.get() : nullptr;
  switch (kind) {
    case 0:
      text = FormatInteger(task != nullptr ? static_cast<int>(task->state) : 0);
      return kOk;
    case 1:
      text = FormatInteger(execution != nullptr && task->state != TaskState::kStopped ? execution->line() : 0);
      return kOk;
    case 4:
      text = FormatInteger(execution != nullptr ? execution->linesRun() : 0);
      return kOk;
    case 5:
      text = task != nullptr && task->debugging ? "1" : "0";
      return kOk;
    default:
      return kBadArgument;
  }
}

Code Programs::programName(std::int64_t id, std::string& name) {
  // The store alone answers this; the programs lock is not needed. Programs are numbered by
  // the names Compile and Run take, the stored project's by their names in it.
  // An encrypted source is a program too, once: beside a plain source of its name it is that
  // program's.
  if (id < 0) return kNotFound;
  std::set<std::string> files;
  for (const FileStore::Entry& entry : store_.hostFiles()) {
    const bool program = FileStore::HasExtension(entry.name, kSourceExtension) ||
                         FileStore::HasExtension(entry.name, kEncryptedExtension);
    if (auto file = program ? fileOf(entry.name) : std::nullopt) files.insert(std::move(*file));
  }
  if (static_cast<std::uint64_t>(id) >= files.size()) return kNotFound;
  const std::string& file = *std::next(files.begin(), static_cast<std::ptrdiff_t>(id));
  name = file.substr(0, file.size() - kSourceExtension.size());
  return kOk;
}

Code Programs::deleteDecryptedSource(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  return sources_.removeCopy(*file);
}

std::optional<double> Programs::programVariable(std::string_view program, std::string_view variable) const {
  const auto file = fileOf(program);
  if (!file) return std::nullopt;
  const auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.execution) return std::nullopt;
  return found->second.execution->variable(variable);
}

Code Programs::withVariables(const std::function<Code(const VariableReader&)>& use) {
  std::lock_guard<std::mutex> hold(mutex_);
  const VariableReader reader = [this](std::string_view p, std::string_view v) { return programVariable(p, v); };
  return use(reader);
}

}  // namespace kro::sim
