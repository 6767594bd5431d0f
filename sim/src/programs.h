// Programs and their tasks, the debugger and the scheduler: the part of the controller that
// runs things. Its state (compiled images, tasks, breakpoints) is under one lock, which the
// scheduler thread holds for each tick of one millisecond while it runs the tasks; the
// controller status has a small lock of its own below it, so that a new data channel 1
// listener learns the status without waiting for a tick. Members are split over three files:
// programs.cpp (compile, run, stop, task information), debugger.cpp and scheduler.cpp.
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

#include "basic_program.h"
#include "basic_runtime.h"
#include "events.h"
#include "file_store.h"
#include "program_sources.h"
#include "result_codes.h"
#include "shared_machine.h"

namespace kro::sim {

enum class DebugAction { kRun, kContinue, kStep, kNext, kPause };

class Programs {
 public:
  // The value of `variable` in the task of `program`; none when there is no such task or
  // variable.
  using VariableReader = std::function<std::optional<double>(std::string_view program, std::string_view variable)>;

  // `debugReplyLimit`: how long a debugger command waits for the task to stop before it
  // answers anyway with the line the task has reached (it keeps running); a host's reply wait
  // has no limit, so a program that never reaches a breakpoint must not hold the command
  // channel for ever. `linesPerTick`: lines a task may run in one millisecond. `decryptionKey`:
  // the key of encrypted sources, empty for none (see ProgramSources).
  Programs(std::chrono::milliseconds debugReplyLimit, int linesPerTick, FileStore& store, SharedMachine& machine,
           EventSink& events, std::string decryptionKey);
  ~Programs();
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  // ---- The scheduler (scheduler.cpp) ----
  void start();
  void stop();
  // There is work for the scheduler: a task started or resumed, or an axis set moving. Takes
  // only the scheduler's wake-up lock, so it may be called with any other lock held.
  void wake();
  // Calls `use` with the present controller status while no status change can slip in
  // between, so a new listener can be given it before it receives any later change.
  void withStatus(const std::function<void(std::string_view)>& use);

  // ---- Programs and tasks (programs.cpp) ----
  // Programs are named as the host names them ("main", "main.bas" or "main.enc"); the file is
  // the name with ".bas" in the place of ".enc", or added when it has neither extension. Its
  // source is the file itself or, when the store holds no such file, its encrypted source
  // ("main.enc"), which a compile decrypts (ProgramSources); both are looked up as the store
  // looks up a host's names: in the stored project first, then at the top of the store.
  Code compile(std::string_view program);
  Code run(std::string_view program);
  Code stopTask(std::string_view program);
  // Stops every task and leaves debug mode (ResetCtrl, with the machine's part done after).
  void stopAll();
  Code taskInfo(std::string_view program, std::int64_t kind, std::string& text);
  Code programName(std::int64_t id, std::string& name);
  // DeleteDcypSource: the decrypted copy of the program's encrypted source removed, if it has
  // one. A compiled image stays and runs.
  Code deleteDecryptedSource(std::string_view program);
  // Runs `use` while no task runs a line, starts or ends, with a reader of the tasks'
  // variables that is valid during the call. Holds the programs lock: `use` may take only
  // locks below it (the machine's).
  Code withVariables(const std::function<Code(const VariableReader&)>& use);

  // ---- The debugger (debugger.cpp) ----
  Code debugInit(std::string_view program);
  Code debugQuit(std::string_view program);
  Code setBreakpoint(std::string_view program, std::int64_t line);
  Code clearBreakpoint(std::string_view program, std::int64_t line);
  Code deleteBreakpoints(std::string_view program);
  // Answers the line the task stands on (0 once it has ended) in `line`.
  Code debug(std::string_view program, DebugAction action, std::uint32_t& line);
  Code localVariables(std::string_view program, std::string& listing);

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

  // The scheduler's alarm. Apart from mutex_, because what sets an axis moving from a free
  // command holds the machine's locks, not the programs lock; a ring between the end of a
  // tick and the scheduler's sleep is kept, never lost.
  class Wakeup {
   public:
    void ring();
    // At the start of a tick: what was rung so far is being handled.
    void clear();
    // Until rung or stopped.
    void wait();
    // Until `deadline` or stopped; a ring does not cut a tick short.
    void sleepUntil(std::chrono::steady_clock::time_point deadline);
    void setStopping(bool stopping);

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool rung_ = false;
    bool stopping_ = false;
  };

  // The text of a LastError push: "main line 3: expected THEN".
  static std::string LocatedMessage(std::string_view program, int line, std::string_view message);
  // The store file of a program the host names; none for a name the store cannot hold.
  static std::optional<std::string> fileOf(std::string_view program);
  // Run and DbInit: a new task for the program's present compiled image.
  Code startTask(std::string_view program, bool debugging);
  void schedulerLoop();

  // All of these are called with mutex_ held.
  // The compiled image of `file` when it was compiled from `origin`, or the reason there is
  // none (kNotFound without a source).
  Code current(const std::string& file, const std::optional<ProgramSources::Origin>& origin,
               ProgramPtr& program) const;
  Task* activeTask(const std::string& file);
  static bool active(const Task& task) { return task.state == TaskState::kRunning || task.state == TaskState::kPaused; }
  void setState(Task& task, TaskState state);
  // Stops the task where it stands (state 0) and takes it out of debug mode.
  void endTask(Task& task);
  void startExecution(Task& task, std::string_view name, ProgramPtr program, bool debugging);
  bool shouldPause(const Task& task, const std::string& file) const;
  std::optional<double> programVariable(std::string_view program, std::string_view variable) const;
  void runTasks();
  void updateStatus();
  std::string statusText() const;

  const std::chrono::milliseconds debugReplyLimit_;
  const int linesPerTick_;
  FileStore& store_;
  const ProgramSources sources_;
  SharedMachine& machine_;
  EventSink& events_;

  // The programs lock.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // debugger commands: a task changed state
  bool stopping_ = false;
  std::thread scheduler_;
  Wakeup wakeup_;

  struct Compiled {
    ProgramPtr program;
    std::uint64_t ticket = 0;        // of the compile that made it
    ProgramSources::Origin origin;  // of the source it was compiled from
  };
  std::map<std::string, Compiled> compiled_;          // by file
  std::uint64_t compiles_ = 0;                        // tickets handed out
  std::map<std::string, Task> tasks_;                 // by file
  std::map<std::string, std::set<int>> breakpoints_;  // by file

  // The status lock, below the programs lock: held only to compare, change and push the status,
  // or to hand it to a new listener.
  std::mutex statusMutex_;
  std::string status_;
};

}  // namespace kro::sim
