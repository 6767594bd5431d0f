// The simulated axes. Each has a command position (where the controller tells it to be) and a
// feedback position (where its encoder says it is). A move runs at the axis's speed; while it
// runs, the feedback trails the command by a following error of speed × 5 ms, and when it ends
// both positions stand on the target. Time is passed in explicitly, so the model is exact and
// can be tested without waiting.
#pragma once

#include <cstdint>
#include <vector>

namespace kro::sim {

class Axes {
 public:
  static constexpr double kDefaultSpeed = 100.0;  // units per second
  static constexpr double kFollowingSeconds = 0.005;

  explicit Axes(int count);

  int count() const { return static_cast<int>(axes_.size()); }
  bool valid(std::int64_t axis) const { return axis >= 0 && axis < count(); }

  // All of these take a valid axis number.
  double commandPosition(int axis) const { return axes_[static_cast<std::size_t>(axis)].command; }
  double feedbackPosition(int axis) const;
  bool idle(int axis) const { return !axes_[static_cast<std::size_t>(axis)].moving; }
  double speed(int axis) const { return axes_[static_cast<std::size_t>(axis)].speed; }
  // `unitsPerSecond` must be positive and finite.
  void setSpeed(int axis, double unitsPerSecond);
  void startMove(int axis, double target);

  bool anyMoving() const;
  // Moves every moving axis on by `ms` milliseconds.
  void advance(double ms);
  // Stops every axis where it stands (feedback on command).
  void stopAll();
  // Stops every axis, puts both positions at 0 and the speeds back to the default.
  void reset();

 private:
  // A move's position is computed from the time since it began (not summed tick by tick),
  // so that it is exact: 100 units/s for 500 ms is 50, not 50.00000000000044.
  struct Axis {
    double command = 0;
    double start = 0;
    double target = 0;
    double elapsedMs = 0;
    double speed = kDefaultSpeed;
    bool moving = false;
  };
  std::vector<Axis> axes_;
};

}  // namespace kro::sim
