// The scheduler: a thread that, every millisecond while anything moves, moves the axes on and
// runs each running task's next lines; and the controller status that follows from the tasks.
#include "programs.h"

namespace kro::sim {

void Programs::Wakeup::ring() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    rung_ = true;
  }
  changed_.notify_all();
}

void Programs::Wakeup::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  rung_ = false;
}

void Programs::Wakeup::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return rung_ || stopping_; });
}

void Programs::Wakeup::sleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_until(hold, deadline, [this] { return stopping_; });
}

void Programs::Wakeup::setStopping(bool stopping) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = stopping;
  }
  changed_.notify_all();
}

void Programs::start() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (scheduler_.joinable()) return;
  stopping_ = false;
  wakeup_.setStopping(false);
  scheduler_ = std::thread([this] { schedulerLoop(); });
}

void Programs::stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  wakeup_.setStopping(true);
  if (scheduler_.joinable() && scheduler_.get_id() != std::this_thread::get_id()) scheduler_.join();
}

void Programs::wake() { wakeup_.ring(); }

void Programs::runTasks() {
  for (auto& [file, task] : tasks_) {
    if (task.state != TaskState::kRunning) continue;
    TaskState next = TaskState::kRunning;
    Code error = kOk;
    std::string errorText;
    for (int lines = 0; lines < linesPerTick_; ++lines) {
      LineOutcome outcome;
      {
        // One line at a time holds the machine, so that a host waits at most a line for it.
        SharedMachine::Session machine(machine_, &task.output);
        outcome = task.execution->runLine(machine);
      }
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

std::string Programs::statusText() const {
  bool running = false;
  for (const auto& [file, task] : tasks_) {
    if (task.debugging) return "DEBUG";
    running = running || task.state == TaskState::kRunning;
  }
  return running ? "RUN" : "IDLE";
}

void Programs::updateStatus() {
  std::string status = statusText();
  std::lock_guard<std::mutex> hold(statusMutex_);
  if (status == status_) return;
  status_ = std::move(status);
  events_.controllerStatus(status_);
}

void Programs::withStatus(const std::function<void(std::string_view)>& use) {
  std::lock_guard<std::mutex> hold(statusMutex_);
  use(status_);
}

void Programs::schedulerLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  for (;;) {
    // Rings from here on are for the next tick.
    wakeup_.clear();
    const Clock::time_point now = Clock::now();
    bool busy = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      machine_.advanceAxes(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      runTasks();
      updateStatus();
      for (const auto& [file, task] : tasks_) busy = busy || task.state == TaskState::kRunning;
    }
    // Asked after the tasks ran, which may have set axes moving.
    busy = busy || machine_.axesMoving();
    if (busy) {
      wakeup_.sleepUntil(now + std::chrono::milliseconds(1));
    } else {
      wakeup_.wait();
      // Nothing moved while the scheduler slept, so no time is owed to the axes.
      last = Clock::now();
    }
  }
}

}  // namespace kro::sim
