// The replies held for a thread's retry: which holds a table of holds keeps when more threads
// hold than it has room for. A hold belongs to its thread, so every step of a case runs on the
// thread it names, one of a set of threads that live as long as the case.
#include "link/held_replies.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kro {
namespace {

// Threads that each run what they are given, one task at a time, while the caller waits.
class Threads {
 public:
  explicit Threads(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
  }

  void run(std::size_t thread, const std::function<void()>& task) { workers_.at(thread)->run(task); }

 private:
  class Worker {
   public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
      {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }

    void run(const std::function<void()>& task) {
      std::unique_lock<std::mutex> hold(lock_);
      task_ = &task;
      changed_.notify_all();
      changed_.wait(hold, [this] { return task_ == nullptr; });
    }

   private:
    void serve() {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        changed_.wait(hold, [this] { return stopping_ || task_ != nullptr; });
        if (stopping_) return;
        (*task_)();
        task_ = nullptr;
        changed_.notify_all();
      }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
  };

  std::vector<std::unique_ptr<Worker>> workers_;
};

constexpr std::uint64_t kLifetime = 1;
constexpr char kRequest[] = "GetVeskInfo|7|";
constexpr std::size_t kFull = HeldReplies::kCapacity;

enum class Act { kHold, kTake, kDrop };
struct Step {
  Act act;
  std::size_t thread;
};

// Holds by the threads first to last, in that order.
std::vector<Step> Holds(std::size_t first, std::size_t last) {
  std::vector<Step> steps;
  for (std::size_t t = first; t <= last; ++t) steps.push_back({Act::kHold, t});
  return steps;
}

std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}

// Each kept thread with the step whose hold it still has.
std::map<std::size_t, std::size_t> KeptFrom(std::size_t first, std::size_t last) {
  std::map<std::size_t, std::size_t> kept;
  for (std::size_t t = first; t <= last; ++t) kept[t] = t;  // thread t held at step t
  return kept;
}

std::map<std::size_t, std::size_t> Without(std::map<std::size_t, std::size_t> kept,
                                           std::initializer_list<std::size_t> gone) {
  for (const std::size_t t : gone) kept.erase(t);
  return kept;
}

std::map<std::size_t, std::size_t> With(std::map<std::size_t, std::size_t> kept,
                                        std::initializer_list<std::pair<const std::size_t, std::size_t>> more) {
  for (const auto& [thread, step] : more) kept[thread] = step;
  return kept;
}

TEST(HeldReplies, TheOldestHoldGoesWhenMoreThreadsHoldThanThereIsRoom) {
  static_assert(kFull >= 4, "the cases name threads up to kFull + 1");
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::map<std::size_t, std::size_t> kept;  // thread -> the step of the hold it has
  } cases[] = {
      {"a full table keeps every hold", Holds(0, kFull - 1), KeptFrom(0, kFull - 1)},
      {"one hold past the bound drops the oldest", Holds(0, kFull), KeptFrom(1, kFull)},
      {"two holds past the bound drop the two oldest", Holds(0, kFull + 1), KeptFrom(2, kFull + 1)},
      {"a thread that holds again replaces its own hold and evicts no other",
       Then(Holds(0, kFull - 1), {{Act::kHold, 3}}), With(KeptFrom(0, kFull - 1), {{3, kFull}})},
      {"a hold made again is the newest: the next one past the bound drops the oldest of the rest",
       Then(Holds(0, kFull - 1), {{Act::kHold, 0}, {Act::kHold, kFull}}),
       With(Without(KeptFrom(0, kFull - 1), {1}), {{0, kFull}, {kFull, kFull + 1}})},
      {"a hold taken makes room", Then(Holds(0, kFull - 1), {{Act::kTake, 5}, {Act::kHold, kFull}}),
       With(Without(KeptFrom(0, kFull - 1), {5}), {{kFull, kFull + 1}})},
      {"a hold dropped makes room", Then(Holds(0, kFull - 1), {{Act::kDrop, 2}, {Act::kHold, kFull}}),
       With(Without(KeptFrom(0, kFull - 1), {2}), {{kFull, kFull + 1}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldReplies held;
    Threads threads(kFull + 2);
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      const Step& s = c.steps[step];
      threads.run(s.thread, [&] {
        switch (s.act) {
          case Act::kHold:
            // Each hold answers the call that follows the one that made it.
            CountHostCall();
            held.hold(kLifetime, kRequest, "step " + std::to_string(step));
            break;
          case Act::kTake:
            CountHostCall();
            held.take(kLifetime, kRequest);
            break;
          case Act::kDrop:
            held.drop();
            break;
        }
      });
    }
    // Every thread that ever took part asks for its hold, on the call right after the one that
    // made it: it is answered exactly when its hold was kept.
    for (std::size_t t = 0; t < kFull + 2; ++t) {
      std::optional<std::string> answer;
      threads.run(t, [&] {
        CountHostCall();
        answer = held.take(kLifetime, kRequest);
      });
      const auto kept = c.kept.find(t);
      if (kept == c.kept.end()) {
        EXPECT_EQ(answer, std::nullopt) << "thread " << t;
      } else {
        EXPECT_EQ(answer, "step " + std::to_string(kept->second)) << "thread " << t;
      }
    }
  }
}

}  // namespace
}  // namespace kro
