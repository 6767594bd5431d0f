// The simulated controller's state and behaviour, apart from any wire format: programs and
// their tasks, the debugger, the global variables, the axes, motion data, settings and the
// lock. A scheduler thread runs the tasks and the axes in ticks of one millisecond. Every
// member is safe to call from any thread; the command handlers (command_handlers.h) call
// them, and the controller reports what happens on its own through an EventSink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "axes.h"
#include "basic_program.h"
#include "basic_runtime.h"
#include "file_store.h"
#include "globals.h"
#include "result_codes.h"

namespace kro::sim {

// Task states as TaskState messages and GetTaskInfo report them.
enum class TaskState : int { kStopped = 0, kRunning = 1, kPaused = 2, kEnded = 3, kFailed = 4 };

// What the controller tells the host of its own accord. Called with the controller's lock
// held, so an implementation must only queue, never block or call back.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void taskMessage(std::string_view task, std::string_view text) = 0;
  virtual void taskState(std::string_view task, TaskState state) = 0;
  virtual void lastError(Code code, std::string_view text) = 0;
  virtual void controllerStatus(std::string_view status) = 0;
};

struct ControllerOptions {
  int axisCount = 8;
  std::string passwordDigest;  // empty: no password until the first lock sets one
  bool locked = false;
  // How long a debugger command waits for the task to stop before it answers anyway with
  // the line the task has reached (it keeps running); a host's reply wait has no limit, so
  // a program that never reaches a breakpoint must not hold the command channel for ever.
  std::chrono::milliseconds debugReplyLimit{1000};
  int linesPerTick = 200;  // lines a task may run in one millisecond
};

enum class DebugAction { kRun, kContinue, kStep, kNext, kPause };

class Controller {
 public:
  static constexpr const char* kModel = "KRO-SIM";
  static constexpr const char* kFirmwareVersion = "1.0.0";
  static constexpr const char* kSerialNumber = "SIM-000001";
  static constexpr int kMaxTasks = 16;

  Controller(ControllerOptions options, FileStore& store, EventSink& events);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The scheduler thread.
  void start();
  void stop();

  // Programs are named as the host names them ("main" or "main.bas"); the file is the name
  // with ".bas" added when it has no such extension.
  Code compile(std::string_view program);
  Code run(std::string_view program);
  Code stopTask(std::string_view program);
  // Stops every task and every axis and puts the globals back to their initial values.
  void reset();

  Code debugInit(std::string_view program);
  Code debugQuit(std::string_view program);
  Code setBreakpoint(std::string_view program, std::int64_t line);
  Code clearBreakpoint(std::string_view program, std::int64_t line);
  Code deleteBreakpoints(std::string_view program);
  // Answers the line the task stands on (0 once it has ended) in `line`.
  Code debug(std::string_view program, DebugAction action, std::uint32_t& line);
  Code localVariables(std::string_view program, std::string& listing);

  Code taskInfo(std::string_view program, std::int64_t kind, std::string& text);
  Code programName(std::int64_t id, std::string& name);

  Code readGlobals(std::int64_t type, std::int64_t start, std::int64_t count, std::vector<std::string>& texts);
  Code writeGlobals(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts);
  void writeInitial();
  // Stops the axes, zeroes their positions and drops every motion data block.
  void resetMotion();
  // Command and feedback position of each axis.
  Code axisPositions(const std::vector<std::int64_t>& axes, std::vector<std::pair<double, double>>& positions);
  Code readMotionBlock(std::int64_t group, std::int64_t index, std::string& bytes);
  Code writeMotionBlock(std::int64_t group, std::int64_t index, std::string_view bytes);
  Code freeCommand(std::string_view text, std::string& answer);
  Code readVariable(std::string_view reference, double& value);

  Code setting(std::int64_t item, std::string& value);
  Code setSetting(std::int64_t item, std::string_view value);
  void setDataPorts(std::uint16_t data1, std::uint16_t data2);

  bool locked() const;
  Code lock(std::string_view digest);
  Code unlock(std::string_view digest);

  // Calls `use` with the present controller status while no status change can slip in
  // between, so a new listener can be given it before it receives any later change.
  void withStatus(const std::function<void(std::string_view)>& use);

 private:
  enum class Goal { kNone, kStep, kNext, kBreakpoint };
  struct Task {
    std::string name;  // as the host named it; pushes carry this name
    ProgramPtr program;
    std::unique_ptr<Execution> execution;
    TaskState state = TaskState::kStopped;
    bool debugging = false;
    Goal goal = Goal::kNone;
    std::size_t nextDepth = 0;
    bool pauseRequested = false;
    std::string output;  // printed during the present tick
  };
  class TaskMachine;

  std::optional<std::string> fileOf(std::string_view program) const;
  // The compiled image of the present source of `file`, or the reason there is none.
  Code current(const std::string& file, ProgramPtr& program) const;
  Task* activeTask(const std::string& file);
  bool active(const Task& task) const { return task.state == TaskState::kRunning || task.state == TaskState::kPaused; }
  void setState(Task& task, TaskState state);
  void startExecution(Task& task, std::string_view name, ProgramPtr program, bool debugging);
  bool shouldPause(const Task& task, const std::string& file) const;
  void runTasks();
  void updateStatus();
  std::string statusText() const;
  std::optional<double> programVariable(std::string_view program, std::string_view variable) const;
  std::int64_t nowMs() const;
  void schedulerLoop();

  ControllerOptions options_;
  FileStore& store_;
  EventSink& events_;
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the scheduler: work arrived or stop
  std::condition_variable changed_;  // debugger commands: a task changed state
  bool stopping_ = false;
  std::thread scheduler_;

  Globals globals_;
  Axes axes_;
  std::map<std::string, ProgramPtr> compiled_;         // by file
  std::map<std::string, Task> tasks_;                  // by file
  std::map<std::string, std::set<int>> breakpoints_;   // by file
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> motionBlocks_;
  std::map<std::int64_t, std::string> settings_;       // items the host wrote
  std::uint16_t data1Port_ = 0;
  std::uint16_t data2Port_ = 0;
  std::string password_;
  bool locked_ = false;
  std::string status_;
};

}  // namespace kro::sim
