#include "controller.h"

#include <cctype>

#include "basic_compiler.h"
#include "free_commands.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

constexpr std::size_t kMaxMotionBlocks = 4096;
constexpr std::size_t kMaxSettingLength = 1024;

bool EndsWithBas(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'b' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'a' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 's';
}

std::string LocatedMessage(std::string_view program, int line, std::string_view message) {
  return std::string(program) + " line " + FormatInteger(line) + ": " + std::string(message);
}

}  // namespace

// What a task's program, a free command or a variable reference sees of the controller. Used
// only with the controller's lock held.
class Controller::TaskMachine : public Machine {
 public:
  TaskMachine(Controller& c, std::string* output) : c_(c), output_(output) {}

  void print(std::string_view text) override {
    if (output_ != nullptr) output_->append(text);
  }
  double readVr(std::int64_t index) override { return c_.globals_.vr(vr(index)); }
  void writeVr(std::int64_t index, double value) override { c_.globals_.setVr(vr(index), value); }
  double commandPosition(std::int64_t a) override { return c_.axes_.commandPosition(axis(a)); }
  double feedbackPosition(std::int64_t a) override { return c_.axes_.feedbackPosition(axis(a)); }
  bool axisIdle(std::int64_t a) override { return c_.axes_.idle(axis(a)); }
  void setSpeed(std::int64_t a, double unitsPerSecond) override { c_.axes_.setSpeed(axis(a), unitsPerSecond); }
  void startMove(std::int64_t a, double target) override {
    c_.axes_.startMove(axis(a), target);
    c_.wake_.notify_all();
  }
  std::int64_t nowMs() override { return c_.nowMs(); }

 private:
  std::int64_t vr(std::int64_t index) const {
    if (!c_.globals_.validVr(index)) throw RuntimeError("VR index out of range: " + FormatInteger(index));
    return index;
  }
  int axis(std::int64_t a) const {
    if (!c_.axes_.valid(a)) throw RuntimeError("axis out of range: " + FormatInteger(a));
    return static_cast<int>(a);
  }

  Controller& c_;
  std::string* output_;
};

Controller::Controller(ControllerOptions options, FileStore& store, EventSink& events)
    : options_(std::move(options)), store_(store), events_(events), axes_(options_.axisCount) {
  password_ = options_.passwordDigest;
  locked_ = options_.locked;
  settings_[12] = "0";
  status_ = statusText();
}

Controller::~Controller() { stop(); }

void Controller::start() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (scheduler_.joinable()) return;
  stopping_ = false;
  scheduler_ = std::thread([this] { schedulerLoop(); });
}

void Controller::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  changed_.notify_all();
  if (scheduler_.joinable() && scheduler_.get_id() != std::this_thread::get_id()) scheduler_.join();
}

std::int64_t Controller::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

// ---- Programs and tasks ------------------------------------------------------------------

std::optional<std::string> Controller::fileOf(std::string_view program) const {
  std::string file(program);
  if (!EndsWithBas(file)) file += ".bas";
  if (!FileStore::IsValidName(file)) return std::nullopt;
  return file;
}

Code Controller::current(const std::string& file, ProgramPtr& program) const {
  const auto source = store_.read(file);
  if (!source) return kNotFound;
  const auto found = compiled_.find(file);
  // A file replaced since its compile must be compiled again before it runs.
  if (found == compiled_.end() || found->second->source != *source) return kNotCompiled;
  program = found->second;
  return kOk;
}

Controller::Task* Controller::activeTask(const std::string& file) {
  const auto found = tasks_.find(file);
  if (found == tasks_.end() || !active(found->second)) return nullptr;
  return &found->second;
}

void Controller::setState(Task& task, TaskState state) {
  if (task.state == state) return;
  task.state = state;
  events_.taskState(task.name, state);
  changed_.notify_all();
}

void Controller::startExecution(Task& task, std::string_view name, ProgramPtr program, bool debugging) {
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
  wake_.notify_all();
}

Code Controller::compile(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto source = store_.read(*file);
  if (!source) return kNotFound;
  CompileResult result = Compile(*source);
  if (!result.program) {
    compiled_.erase(*file);
    events_.lastError(kCompileError, LocatedMessage(program, result.error.line, result.error.message));
    return kCompileError;
  }
  // Breakpoints survive a compile where their lines still hold statements.
  auto& points = breakpoints_[*file];
  for (auto it = points.begin(); it != points.end();) {
    it = result.program->statementLines.count(*it) ? std::next(it) : points.erase(it);
  }
  compiled_[*file] = std::move(result.program);
  return kOk;
}

Code Controller::run(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  if (activeTask(*file) != nullptr) return kTaskBusy;
  ProgramPtr image;
  if (const Code code = current(*file, image); code != kOk) return code;
  std::size_t running = 0;
  for (const auto& [key, task] : tasks_) running += active(task) ? 1 : 0;
  if (running >= kMaxTasks) return kTaskBusy;
  startExecution(tasks_[*file], program, image, false);
  updateStatus();
  return kOk;
}

Code Controller::stopTask(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  Task* task = activeTask(*file);
  if (task == nullptr) {
    const bool known = tasks_.count(*file) != 0 || store_.isFile(*file);
    return known ? kOk : kNotFound;
  }
  // The axes it set moving go on to their targets, as on a controller whose program ends.
  task->debugging = false;
  setState(*task, TaskState::kStopped);
  updateStatus();
  return kOk;
}

void Controller::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [file, task] : tasks_) {
    task.debugging = false;
    if (active(task)) setState(task, TaskState::kStopped);
  }
  axes_.stopAll();
  globals_.restoreInitial();
  updateStatus();
}

// ---- Debugger ----------------------------------------------------------------------------

Code Controller::debugInit(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  Task* task = activeTask(*file);
  if (task != nullptr && !task->debugging) return kTaskBusy;
  ProgramPtr image;
  if (const Code code = current(*file, image); code != kOk) return code;
  startExecution(tasks_[*file], program, image, true);
  updateStatus();
  return kOk;
}

Code Controller::debugQuit(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.debugging) return kNotDebugging;
  found->second.debugging = false;
  setState(found->second, TaskState::kStopped);
  updateStatus();
  return kOk;
}

Code Controller::setBreakpoint(std::string_view program, std::int64_t line) {
  const auto file = fileOf(program);
  if (!file || line < 1) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = compiled_.find(*file);
  if (found == compiled_.end()) return kNotCompiled;
  if (found->second->statementLines.count(static_cast<int>(line)) == 0) return kNoStatement;
  breakpoints_[*file].insert(static_cast<int>(line));
  return kOk;
}

Code Controller::clearBreakpoint(std::string_view program, std::int64_t line) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = breakpoints_.find(*file);
  if (found == breakpoints_.end() || found->second.erase(static_cast<int>(line)) == 0) return kNotFound;
  return kOk;
}

Code Controller::deleteBreakpoints(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  breakpoints_.erase(*file);
  return kOk;
}

bool Controller::shouldPause(const Task& task, const std::string& file) const {
  if (task.pauseRequested || task.goal == Goal::kStep) return true;
  const auto points = breakpoints_.find(file);
  const bool atBreakpoint = points != breakpoints_.end() && points->second.count(task.execution->line()) != 0;
  if (task.goal == Goal::kNext) return atBreakpoint || task.execution->callDepth() <= task.nextDepth;
  return atBreakpoint;
}

Code Controller::debug(std::string_view program, DebugAction action, std::uint32_t& line) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::unique_lock<std::mutex> hold(mutex_);
  auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.debugging) return kNotDebugging;
  Task& task = found->second;
  switch (action) {
    case DebugAction::kRun:
      // Run starts the program over and stops at the first breakpoint, the first line's
      // included.
      startExecution(task, program, task.program, true);
      task.goal = Goal::kBreakpoint;
      if (task.state == TaskState::kPaused && !shouldPause(task, *file)) setState(task, TaskState::kRunning);
      break;
    case DebugAction::kContinue:
    case DebugAction::kStep:
    case DebugAction::kNext:
      if (task.state == TaskState::kPaused) {
        task.goal = action == DebugAction::kStep ? Goal::kStep
                    : action == DebugAction::kNext ? Goal::kNext
                                                   : Goal::kBreakpoint;
        task.nextDepth = task.execution->callDepth();
        task.pauseRequested = false;
        setState(task, TaskState::kRunning);
      }
      break;
    case DebugAction::kPause:
      if (task.state == TaskState::kRunning) task.pauseRequested = true;
      break;
  }
  updateStatus();
  wake_.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + options_.debugReplyLimit;
  // The task may be stopped, reset or started anew by another connection meanwhile; it is
  // looked up again after every wake-up.
  changed_.wait_until(hold, deadline, [&] {
    const auto now = tasks_.find(*file);
    return stopping_ || now == tasks_.end() || now->second.state != TaskState::kRunning;
  });
  found = tasks_.find(*file);
  line = found == tasks_.end() || !found->second.execution ? 0u : static_cast<std::uint32_t>(found->second.execution->line());
  return kOk;
}

Code Controller::localVariables(std::string_view program, std::string& listing) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.execution) return kNotFound;
  listing = found->second.execution->listing();
  return kOk;
}

Code Controller::taskInfo(std::string_view program, std::int64_t kind, std::string& text) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  const Task* task = found == tasks_.end() ? nullptr : &found->second;
  if (task == nullptr && !store_.isFile(*file)) return kNotFound;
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

Code Controller::programName(std::int64_t id, std::string& name) {
  if (id < 0) return kNotFound;
  std::int64_t at = 0;
  for (const FileStore::Entry& entry : store_.list()) {
    if (!EndsWithBas(entry.name)) continue;
    if (at++ == id) {
      name = entry.name.substr(0, entry.name.size() - 4);
      return kOk;
    }
  }
  return kNotFound;
}

// ---- The scheduler -----------------------------------------------------------------------

void Controller::runTasks() {
  for (auto& [file, task] : tasks_) {
    if (task.state != TaskState::kRunning) continue;
    TaskMachine machine(*this, &task.output);
    TaskState next = TaskState::kRunning;
    Code error = kOk;
    std::string errorText;
    for (int lines = 0; lines < options_.linesPerTick; ++lines) {
      const LineOutcome outcome = task.execution->runLine(machine);
      if (outcome == LineOutcome::kBlocked) break;
      if (outcome == LineOutcome::kEnded) {
        next = TaskState::kEnded;
        break;
      }
      if (outcome == LineOutcome::kFailed) {
        next = TaskState::kFailed;
        error = kRuntimeError;
        errorText = LocatedMessage(task.name, task.execution->errorLine(), task.execution->error());
        break;
      }
      if (task.debugging && shouldPause(task, file)) {
        next = TaskState::kPaused;
        task.goal = Goal::kNone;
        task.pauseRequested = false;
        break;
      }
    }
    // Output first, then the error, then the state: a host that sees the task end has
    // everything it printed.
    if (!task.output.empty()) {
      events_.taskMessage(task.name, task.output);
      task.output.clear();
    }
    if (error != kOk) events_.lastError(error, errorText);
    setState(task, next);
  }
}

std::string Controller::statusText() const {
  bool running = false;
  for (const auto& [file, task] : tasks_) {
    if (task.debugging) return "DEBUG";
    running = running || task.state == TaskState::kRunning;
  }
  return running ? "RUN" : "IDLE";
}

void Controller::updateStatus() {
  std::string status = statusText();
  if (status == status_) return;
  status_ = std::move(status);
  events_.controllerStatus(status_);
}

void Controller::withStatus(const std::function<void(std::string_view)>& use) {
  std::lock_guard<std::mutex> hold(mutex_);
  use(status_);
}

void Controller::schedulerLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> hold(mutex_);
  Clock::time_point last = Clock::now();
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    axes_.advance(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    runTasks();
    updateStatus();
    bool busy = axes_.anyMoving();
    for (const auto& [file, task] : tasks_) busy = busy || task.state == TaskState::kRunning;
    if (busy) {
      wake_.wait_until(hold, now + std::chrono::milliseconds(1), [this] { return stopping_; });
    } else {
      wake_.wait(hold);
      // Nothing moved while the scheduler slept, so no time is owed to the axes.
      last = Clock::now();
    }
  }
}

// ---- Data --------------------------------------------------------------------------------

Code Controller::readGlobals(std::int64_t type, std::int64_t start, std::int64_t count,
                             std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> hold(mutex_);
  return globals_.read(type, start, count, texts);
}

Code Controller::writeGlobals(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts) {
  std::lock_guard<std::mutex> hold(mutex_);
  return globals_.write(type, start, texts);
}

void Controller::writeInitial() {
  std::lock_guard<std::mutex> hold(mutex_);
  globals_.saveInitial();
}

void Controller::resetMotion() {
  std::lock_guard<std::mutex> hold(mutex_);
  axes_.reset();
  motionBlocks_.clear();
}

Code Controller::axisPositions(const std::vector<std::int64_t>& axes, std::vector<std::pair<double, double>>& positions) {
  std::lock_guard<std::mutex> hold(mutex_);
  positions.clear();
  for (std::int64_t axis : axes) {
    if (!axes_.valid(axis)) return kBadArgument;
    const int a = static_cast<int>(axis);
    positions.emplace_back(axes_.commandPosition(a), axes_.feedbackPosition(a));
  }
  return kOk;
}

Code Controller::readMotionBlock(std::int64_t group, std::int64_t index, std::string& bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = motionBlocks_.find({group, index});
  if (found == motionBlocks_.end()) return kNotFound;
  bytes = found->second;
  return kOk;
}

Code Controller::writeMotionBlock(std::int64_t group, std::int64_t index, std::string_view bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto key = std::make_pair(group, index);
  if (motionBlocks_.size() >= kMaxMotionBlocks && motionBlocks_.count(key) == 0) return kTooLarge;
  motionBlocks_[key] = std::string(bytes);
  return kOk;
}

std::optional<double> Controller::programVariable(std::string_view program, std::string_view variable) const {
  const auto file = fileOf(program);
  if (!file) return std::nullopt;
  const auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.execution) return std::nullopt;
  return found->second.execution->variable(variable);
}

Code Controller::freeCommand(std::string_view text, std::string& answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  TaskMachine machine(*this, nullptr);
  FreeCommandContext context{
      machine, [this](std::string_view p, std::string_view v) { return programVariable(p, v); }, kFirmwareVersion};
  return RunFreeCommand(text, context, answer);
}

Code Controller::readVariable(std::string_view reference, double& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  TaskMachine machine(*this, nullptr);
  FreeCommandContext context{
      machine, [this](std::string_view p, std::string_view v) { return programVariable(p, v); }, kFirmwareVersion};
  return ReadReference(reference, context, value);
}

// ---- Settings and lock -------------------------------------------------------------------

Code Controller::setting(std::int64_t item, std::string& value) {
  std::lock_guard<std::mutex> hold(mutex_);
  switch (item) {
    case 0: value = kModel; return kOk;
    case 1: value = kFirmwareVersion; return kOk;
    case 2: value = kSerialNumber; return kOk;
    case 4: value = FormatInteger(axes_.count()); return kOk;
    case 5: value = locked_ ? "1" : "0"; return kOk;
    case 6: value = FormatInteger(kMaxTasks); return kOk;
    case 13: value = FormatInteger(data1Port_); return kOk;
    case 14: value = FormatInteger(data2Port_); return kOk;
    default: break;
  }
  const auto found = settings_.find(item);
  if (found == settings_.end()) return kNotFound;
  value = found->second;
  return kOk;
}

Code Controller::setSetting(std::int64_t item, std::string_view value) {
  switch (item) {
    case 0: case 1: case 2: case 4: case 5: case 6: case 13: case 14:
      return kReadOnly;
    default:
      break;
  }
  // A value is sent back as one reply field, so it can hold no separator.
  if (value.find('|') != std::string_view::npos || value.size() > kMaxSettingLength) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  settings_[item] = std::string(value);
  return kOk;
}

void Controller::setDataPorts(std::uint16_t data1, std::uint16_t data2) {
  std::lock_guard<std::mutex> hold(mutex_);
  data1Port_ = data1;
  data2Port_ = data2;
}

bool Controller::locked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return locked_;
}

Code Controller::lock(std::string_view digest) {
  if (!IsDigestText(digest)) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  // The first lock chooses the password; from then on only that password locks or unlocks.
  if (!password_.empty() && password_ != digest) return kWrongPassword;
  password_ = std::string(digest);
  locked_ = true;
  return kOk;
}

Code Controller::unlock(std::string_view digest) {
  if (!IsDigestText(digest)) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!password_.empty() && password_ != digest) return kWrongPassword;
  locked_ = false;
  return kOk;
}

}  // namespace kro::sim
