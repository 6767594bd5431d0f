// The simulated controller's state and behaviour, apart from any wire format. It is made of
// parts, each under a lock of its own, so that a host asking one part never waits for
// another (a settings read or a file transfer never waits for the scheduler):
//
//   programs       programs.h: compiled images, tasks, debugger and the scheduler thread
//   machine        shared_machine.h: the axes and the global variables (two locks)
//   motion blocks  motion_blocks.h
//   settings       settings.h
//   lock           password_lock.h: the password and the lock state
//
// Lock order. A thread that holds one of these locks takes only locks further down the list:
//
//   1. programs        (a scheduler tick; every task and debugger command; free commands and
//                         variable references, which read the tasks' variables)
//   2. status          (inside the programs part: the controller status and its push)
//   3. axes            (a program line, a free command, a variable reference, the scheduler)
//   4. globals         (likewise; always after the axes when both are needed)
//   5. motion blocks
//   6. settings
//   7. the lock state  (settings read it for item 5)
//   8. leaves that take no other lock: the scheduler's wake-up, the Publisher's queue (what
//      EventSink calls end in) and the file store's project lock
//
// Parts that meet: the scheduler holds the programs lock for a tick and the machine's locks
// for each line it runs; a free command or variable reference holds the programs lock (to read
// a task's variables) and then the machine's; ResetCtrl stops the tasks and then resets the
// machine, one after the other; ResetMotion resets the axes and then drops the motion blocks.
// The EventSink is called with the programs lock (and maybe the status lock) held, so it only
// queues.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "events.h"
#include "file_store.h"
#include "motion_blocks.h"
#include "password_lock.h"
#include "programs.h"
#include "result_codes.h"
#include "settings.h"
#include "shared_machine.h"

namespace kro::sim {

struct ControllerOptions {
  int axisCount = 8;
  std::string passwordDigest;  // empty: no password until the first lock sets one
  bool locked = false;
  // See Programs: how long a debugger command waits for the task to stop.
  std::chrono::milliseconds debugReplyLimit{1000};
  int linesPerTick = 200;  // lines a task may run in one millisecond
  std::string decryptionKey;  // the key of encrypted program sources; empty: none
};

class Controller {
 public:
  Controller(ControllerOptions options, FileStore& store, EventSink& events);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The scheduler thread.
  void start();
  void stop();

  PasswordLock& passwordLock() { return lock_; }
  Settings& settings() { return settings_; }
  MotionBlocks& motionBlocks() { return motionBlocks_; }
  SharedMachine& machine() { return machine_; }
  Programs& programs() { return programs_; }

  // What spans parts, in the lock order.
  // ResetCtrl: every task stopped, every axis stopped where it stands, the globals back to
  // their initial values.
  void reset();
  // ResetMotion: the axes stopped and at 0, every motion data block dropped.
  void resetMotion();
  Code freeCommand(std::string_view text, std::string& answer);
  // One variable reference of GetVariables.
  Code readVariable(std::string_view reference, double& value);

 private:
  // Runs `use` on the context of a free command: the tasks held still for their variables,
  // then the machine.
  template <typename Use>
  Code withFreeCommandContext(Use&& use);

  // Declared in the order they are built; the programs go first when the controller goes,
  // which stops the scheduler before anything it uses.
  PasswordLock lock_;
  Settings settings_;
  MotionBlocks motionBlocks_;
  SharedMachine machine_;
  Programs programs_;
};

}  // namespace kro::sim
