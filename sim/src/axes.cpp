/*
 * Works out axis positions from elapsed time. startMove and setSpeed set a new origin for the
 * move, and advance computes the command from that origin each time, while feedbackPosition
 * derives the lag on request and stores nothing. Axis numbers are not checked here, so callers
 * must test them with valid first.
 */
#include "axes.h"

#include <algorithm>
#include <cmath>

namespace kro::sim {

Axes::Axes(int count) : axes_(static_cast<std::size_t>(std::max(count, 0))) {}

double Axes::feedbackPosition(int axis) const {
  const Axis& a = axes_[static_cast<std::size_t>(axis)];
  if (!a.moving) return a.command;
  // The lag never reaches back past where the move began.
  const double travelled = std::fabs(a.command - a.start);
  // At 100 units/s the lag is 0.5; a move that has covered only 0.2 so far lags by 0.2.
  const double lag = std::min(a.speed * kFollowingSeconds, travelled);
  return a.target >= a.start ? a.command - lag : a.command + lag;
}

void Axes::startMove(int axis, double target) {
  Axis& a = axes_[static_cast<std::size_t>(axis)];
  a.start = a.command;
  a.target = target;
  a.elapsedMs = 0;
  a.moving = target != a.command;
}

void Axes::setSpeed(int axis, double unitsPerSecond) {
  Axis& a = axes_[static_cast<std::size_t>(axis)];
  // A move under way goes on from where it stands at the new speed.
  a.start = a.command;
  a.elapsedMs = 0;
  a.speed = unitsPerSecond;
}

bool Axes::anyMoving() const {
  return std::any_of(axes_.begin(), axes_.end(), [](const Axis& a) { return a.moving; });
}

void Axes::advance(double ms) {
  if (ms <= 0) return;
  for (Axis& a : axes_) {
    if (!a.moving) continue;
    a.elapsedMs += ms;
    const double covered = a.speed * a.elapsedMs / 1000.0;
    const double distance = std::fabs(a.target - a.start);
    // Landing on the target itself avoids overshoot when a step is longer than the distance left.
    if (covered >= distance) {
      a.command = a.target;
      a.moving = false;
    } else {
      a.command = a.target > a.start ? a.start + covered : a.start - covered;
    }
  }
}

void Axes::stopAll() {
  for (Axis& a : axes_) a.moving = false;
}

void Axes::reset() {
  for (Axis& a : axes_) a = Axis{};
}

}  // namespace kro::sim
