// The debugger: a program's task in debug mode, its breakpoints, and the commands that run it
// line by line.
#include "programs.h"

namespace kro::sim {

// A debug task starts the same way as an ordinary one; the flag alone sets it apart.
Code Programs::debugInit(std::string_view program) { return startTask(program, true); }

Code Programs::debugQuit(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  // A task that was started without the debugger gets the same answer as no task, so this command
  // cannot end an ordinary run.
  if (found == tasks_.end() || !found->second.debugging) return kNotDebugging;
  endTask(found->second);
  updateStatus();
  return kOk;
}

// Breakpoints are kept by file, not by task, so they can be set before a debug task exists. A
// compiled image is needed, because it tells which lines hold a statement to stop at.
Code Programs::setBreakpoint(std::string_view program, std::int64_t line) {
  const auto file = fileOf(program);
  if (!file || line < 1) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = compiled_.find(*file);
  if (found == compiled_.end() || !found->second.program) return kNotCompiled;
  if (found->second.program->statementLines.count(static_cast<int>(line)) == 0) return kNoStatement;
  breakpoints_[*file].insert(static_cast<int>(line));
  return kOk;
}

// Needs neither a compiled image nor a task. A line without a breakpoint gives kNotFound, whereas
// deleteBreakpoints succeeds even when there are none.
Code Programs::clearBreakpoint(std::string_view program, std::int64_t line) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = breakpoints_.find(*file);
  if (found == breakpoints_.end() || found->second.erase(static_cast<int>(line)) == 0) return kNotFound;
  return kOk;
}

Code Programs::deleteBreakpoints(std::string_view program) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  breakpoints_.erase(*file);
  return kOk;
}

bool Programs::shouldPause(const Task& task, const std::string& file) const {
  if (task.pauseRequested || task.goal == Goal::kStep) return true;
  const auto points = breakpoints_.find(file);
  const bool atBreakpoint = points != breakpoints_.end() && points->second.count(task.execution->line()) != 0;
  // Next runs through subroutines: started at depth 1, it passes the lines a GOSUB runs at depth 2
  // and stops once the depth is 1 again. Leaving the subroutine that Next started in gives depth
  // 0, which stops it too.
  if (task.goal == Goal::kNext) return atBreakpoint || task.execution->callDepth() <= task.nextDepth;
  return atBreakpoint;
}

// Gives the task its new goal, wakes the scheduler and waits for the task to stop. When the time
// runs out first, the reply is still kOk, with the line the task has reached by then.
Code Programs::debug(std::string_view program, DebugAction action, std::uint32_t& line) {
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
      // The goal must be set before this test, since shouldPause reads it; a goal left from an
      // earlier step would hold the task at its first line.
      if (task.state == TaskState::kPaused && !shouldPause(task, *file)) setState(task, TaskState::kRunning);
      break;
    case DebugAction::kContinue:
    case DebugAction::kStep:
    case DebugAction::kNext:
      // For a task that is not paused, these three change nothing and go on to the wait below.
      if (task.state == TaskState::kPaused) {
        task.goal = action == DebugAction::kStep ? Goal::kStep
                    : action == DebugAction::kNext ? Goal::kNext
                                                   : Goal::kBreakpoint;
        task.nextDepth = task.execution->callDepth();
        // A request left standing would make shouldPause true again at its next check, whatever
        // the goal.
        task.pauseRequested = false;
        setState(task, TaskState::kRunning);
      }
      break;
    case DebugAction::kPause:
      if (task.state == TaskState::kRunning) task.pauseRequested = true;
      break;
  }
  updateStatus();
  wakeup_.ring();
  const auto deadline = std::chrono::steady_clock::now() + debugReplyLimit_;
  // The wait gives up the programs lock, so the scheduler runs the task meanwhile. The task
  // may be stopped, reset or started anew by another connection too; it is looked up again
  // after every wake-up.
  changed_.wait_until(hold, deadline, [&] {
    const auto now = tasks_.find(*file);
    // A task that is not running satisfies this at once, so a command that changed nothing is
    // answered without delay.
    return stopping_ || now == tasks_.end() || now->second.state != TaskState::kRunning;
  });
  // `task` may refer to an erased entry after the wait, so the code below does not use it.
  found = tasks_.find(*file);
  line = found == tasks_.end() || !found->second.execution ? 0u : static_cast<std::uint32_t>(found->second.execution->line());
  return kOk;
}

// Serves ordinary tasks as well as debugged ones, as long as the task has an execution.
Code Programs::localVariables(std::string_view program, std::string& listing) {
  const auto file = fileOf(program);
  if (!file) return kBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = tasks_.find(*file);
  if (found == tasks_.end() || !found->second.execution) return kNotFound;
  listing = found->second.execution->listing();
  return kOk;
}

}  // namespace kro::sim
