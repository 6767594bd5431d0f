// A gate at which a fake controller's handler (or any other thread of a test) waits until the
// test opens it, so that a test decides when a held answer goes out instead of guessing with a
// sleep. Copies share one gate, so a handler can keep one by value. The test's own gate, the
// one made first, opens as it goes: a test that fails before opening it leaves no thread waiting.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kro::testing {

class Gate {
 public:
  Gate() : state_(std::make_shared<State>()), owner_(true) {}
  Gate(const Gate& other) : state_(other.state_), owner_(false) {}
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    if (owner_) open();
  }

  void open() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->open = true;
    state_->changed.notify_all();
  }

  void wait() const {
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->changed.wait(hold, [this] { return state_->open; });
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
  };
  std::shared_ptr<State> state_;
  bool owner_;
};

}  // namespace kro::testing
