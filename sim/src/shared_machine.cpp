/*
 * Guards the axes and the globals with one mutex each and offers two ways in: calls that lock just
 * what they touch, and a Session that holds both for its whole life. Session's methods therefore
 * use axes_ and globals_ directly; a thread that called a locking method of SharedMachine while
 * its own Session lives would lock a mutex it already holds.
 */
#include "shared_machine.h"

#include "wire_format.h"

namespace kro::sim {

SharedMachine::SharedMachine(int axisCount, std::function<void()> moveStarted)
    : axisCount_(axisCount), moveStarted_(std::move(moveStarted)), axes_(axisCount) {}

std::int64_t SharedMachine::nowMs() const {
  // The steady clock keeps this from jumping when the system time is changed; part milliseconds
  // are cut off, so 2.9 ms reads as 2.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

Code SharedMachine::readGlobals(std::int64_t type, std::int64_t start, std::int64_t count,
                                std::vector<std::string>& texts) const {
  std::lock_guard<std::mutex> hold(globalsMutex_);
  return globals_.read(type, start, count, texts);
}

Code SharedMachine::writeGlobals(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts) {
  std::lock_guard<std::mutex> hold(globalsMutex_);
  return globals_.write(type, start, texts);
}

void SharedMachine::saveInitialGlobals() {
  std::lock_guard<std::mutex> hold(globalsMutex_);
  globals_.saveInitial();
}

Code SharedMachine::axisPositions(const std::vector<std::int64_t>& axes,
                                  std::vector<std::pair<double, double>>& positions) const {
  // Held across the whole loop, so the positions all belong to the same moment, with no advance
  // between two axes.
  std::lock_guard<std::mutex> hold(axesMutex_);
  positions.clear();
  for (std::int64_t axis : axes) {
    if (!axes_.valid(axis)) return kBadArgument;
    const int a = static_cast<int>(axis);
    positions.emplace_back(axes_.commandPosition(a), axes_.feedbackPosition(a));
  }
  return kOk;
}

bool SharedMachine::advanceAxes(double ms) {
  std::lock_guard<std::mutex> hold(axesMutex_);
  axes_.advance(ms);
  // Asked under the same lock as the step, so no Session can start a move between the two.
  return axes_.anyMoving();
}

bool SharedMachine::axesMoving() const {
  std::lock_guard<std::mutex> hold(axesMutex_);
  return axes_.anyMoving();
}

void SharedMachine::stopAxesAndRestoreGlobals() {
  // Both locks are held before either change, so no Session sees stopped axes beside the old
  // globals. The order matches Session's, without which the two could deadlock.
  std::lock_guard<std::mutex> axesHeld(axesMutex_);
  std::lock_guard<std::mutex> globalsHeld(globalsMutex_);
  axes_.stopAll();
  globals_.restoreInitial();
}

void SharedMachine::resetAxes() {
  std::lock_guard<std::mutex> hold(axesMutex_);
  axes_.reset();
}

// Members are initialised in the order the class declares them, so that order, not this list,
// decides that the axes are locked first.
SharedMachine::Session::Session(SharedMachine& machine, std::string* output)
    : m_(machine), axesHeld_(machine.axesMutex_), globalsHeld_(machine.globalsMutex_), output_(output) {}

void SharedMachine::Session::print(std::string_view text) {
  if (output_ != nullptr) output_->append(text);
}

double SharedMachine::Session::readVr(std::int64_t index) { return m_.globals_.vr(vr(index)); }
void SharedMachine::Session::writeVr(std::int64_t index, double value) { m_.globals_.setVr(vr(index), value); }
double SharedMachine::Session::commandPosition(std::int64_t a) { return m_.axes_.commandPosition(axis(a)); }
double SharedMachine::Session::feedbackPosition(std::int64_t a) { return m_.axes_.feedbackPosition(axis(a)); }
bool SharedMachine::Session::axisIdle(std::int64_t a) { return m_.axes_.idle(axis(a)); }

void SharedMachine::Session::setSpeed(std::int64_t a, double unitsPerSecond) {
  m_.axes_.setSpeed(axis(a), unitsPerSecond);
}

void SharedMachine::Session::startMove(std::int64_t a, double target) {
  // An axis out of range throws here, before the signal, so a refused move wakes nobody.
  m_.axes_.startMove(axis(a), target);
  m_.moveStarted_();
}

std::int64_t SharedMachine::Session::nowMs() { return m_.nowMs(); }

std::int64_t SharedMachine::Session::vr(std::int64_t index) const {
  if (!m_.globals_.validVr(index)) throw RuntimeError("VR index out of range: " + FormatInteger(index));
  return index;
}

int SharedMachine::Session::axis(std::int64_t a) const {
  // Checked before the narrowing: with a 32-bit int, 4294967296 would turn into 0 and pass for the
  // first axis.
  if (!m_.axes_.valid(a)) throw RuntimeError("axis out of range: " + FormatInteger(a));
  return static_cast<int>(a);
}

}  // namespace kro::sim
