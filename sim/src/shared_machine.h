// The globals and the axes: what programs, free commands and variable references see of the
// controller. Each has a lock of its own, so a host that reads globals waits neither for the
// axes nor for the scheduler, only for the one program line that may be running just then.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axes.h"
#include "basic_runtime.h"
#include "globals.h"
#include "result_codes.h"

namespace kro::sim {

class SharedMachine {
 public:
  // `moveStarted` is called whenever an axis is set moving (with the axes locked), so that
  // the scheduler wakes to move it; it must only signal.
  SharedMachine(int axisCount, std::function<void()> moveStarted);

  int axisCount() const { return axisCount_; }
  // Milliseconds since the controller started: the clock of WAIT and of the axes.
  std::int64_t nowMs() const;

  Code readGlobals(std::int64_t type, std::int64_t start, std::int64_t count, std::vector<std::string>& texts) const;
  Code writeGlobals(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts);
  // The present globals become their initial values.
  void saveInitialGlobals();

  // Command and feedback position of each axis; kBadArgument (and no positions) when one of
  // them does not exist.
  Code axisPositions(const std::vector<std::int64_t>& axes, std::vector<std::pair<double, double>>& positions) const;
  // Moves the axes on by `ms` milliseconds; true while any of them is still moving.
  bool advanceAxes(double ms);
  bool axesMoving() const;
  // ResetCtrl: every axis stops where it stands and the globals go back to their initial
  // values, as one step.
  void stopAxesAndRestoreGlobals();
  // ResetMotion: both positions of every axis to 0 and the speeds back to the default.
  void resetAxes();

  // The Machine of one program line, one free command or one variable reference: it holds
  // the axes and the globals locked (in that order) for as long as it lives, so each of those
  // runs as one step, and no host write slips in between the reads and writes of a line.
  class Session : public Machine {
   public:
    // `output` receives what PRINT writes; null to drop it.
    Session(SharedMachine& machine, std::string* output);

    void print(std::string_view text) override;
    double readVr(std::int64_t index) override;
    void writeVr(std::int64_t index, double value) override;
    double commandPosition(std::int64_t a) override;
    double feedbackPosition(std::int64_t a) override;
    bool axisIdle(std::int64_t a) override;
    void setSpeed(std::int64_t a, double unitsPerSecond) override;
    void startMove(std::int64_t a, double target) override;
    std::int64_t nowMs() override;

   private:
    std::int64_t vr(std::int64_t index) const;
    int axis(std::int64_t a) const;

    SharedMachine& m_;
    std::lock_guard<std::mutex> axesHeld_;
    std::lock_guard<std::mutex> globalsHeld_;
    std::string* output_;
  };

 private:
  const int axisCount_;
  const std::function<void()> moveStarted_;
  const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();

  // Lock order: axesMutex_ before globalsMutex_.
  mutable std::mutex axesMutex_;
  Axes axes_;
  mutable std::mutex globalsMutex_;
  Globals globals_;
};

}  // namespace kro::sim
