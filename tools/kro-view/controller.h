// One controller as kro-view watches it: two link handles and two threads of its own.
//
//  - The command link carries the event handler (task output, task states, status, errors, as
//    the controller reports them) and the few commands a user may ask for. Its supervisor
//    thread connects it, probes it once a second, and when it drops, closes everything and
//    reconnects with a growing backoff.
//  - The sample link carries nothing but the periodic reads of axis positions and globals, on
//    a sampling thread of its own. A controller that stops answering blocks only that thread:
//    the supervisor sees the samples stop, shows the controller as not answering, and closes
//    its links, which ends the blocked read.
//
// Nothing here talks to the browser. What happens is kept in an outbox of JSON texts that the
// server takes from (take()), so the library's listener and the sampling thread never wait
// for a socket to a browser.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kro.h"

namespace kro::view {

// What the page asks to be sampled on one controller.
struct SampleRequest {
  std::vector<std::uint32_t> axes;     // axis numbers, both values of each
  std::vector<std::int32_t> globals;   // VR numbers (type 0, doubles)
  unsigned rateHz = 20;                // 1..200
};

class Controller {
 public:
  Controller(int index, std::string host, std::string port, std::uint32_t connectTimeoutMs);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void start();
  void stop();

  int index() const { return index_; }
  const std::string& label() const { return label_; }

  // The JSON messages produced since the last take, oldest first, and the samples gathered
  // meanwhile as one "samples" message (when there are any). With `snapshot`, also writes
  // there, at the same instant, everything a page that joins now needs to show this
  // controller (one JSON object): what was taken is in it, what comes later is not.
  std::vector<std::string> take(std::string* snapshot = nullptr);

  void setSampling(SampleRequest request);

  // A command a user asked for, run on the command link on a worker thread; `done` receives
  // the result code and the text that explains it, on that worker thread.
  enum class Action { Compile, Run, Stop, SetGlobal };
  struct Job {
    Action action;
    std::string name;      // the program for compile, run, stop
    std::int32_t global = 0;
    double value = 0;
    std::function<void(std::uint32_t code, std::string text)> done;
  };
  void submit(Job job);

 private:
  void supervise();
  void sample(std::uint64_t generation);
  void work();
  bool connectLinks();
  void closeLinks();
  void setConnection(const std::string& state, const std::string& detail);
  // These three expect mutex_ held.
  void emit(std::string json);
  void emitConnection();
  void flushRows();
  std::string snapshotLocked();
  void onEvent(std::uint32_t kind, const char* name, const char* text, std::uint32_t length);
  static void KRO_CALL EventHandler(void* user, std::uint32_t kind, const char* name, const char* text,
                                    std::uint32_t length);
  // The library keeps each task's output until it is read; kro-view streams it instead, so it
  // reads the pile away after each message, on both links (the sample link is told of task
  // output too, and has a handler for nothing else).
  static void Drain(KRO_Link* link, const char* task, std::string& buffer);
  static void KRO_CALL DrainHandler(void* user, std::uint32_t kind, const char* name, const char* text,
                                    std::uint32_t length);
  std::string runJob(const Job& job, std::uint32_t& code);
  std::string detailOf(KRO_Link* link, std::uint32_t code);
  bool waitFor(std::chrono::milliseconds delay);  // false when stopping

  const int index_;
  const std::string host_;
  const std::string port_;
  const std::string label_;
  const std::uint32_t connectTimeoutMs_;
  KRO_Link* commandLink_ = nullptr;
  KRO_Link* sampleLink_ = nullptr;
  // Used only on each link's listener thread, by Drain.
  std::string commandDrain_;
  std::string sampleDrain_;

  std::mutex mutex_;  // everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string connection_ = "connecting";  // connecting, up, down, not answering
  std::string connectionDetail_;
  unsigned drops_ = 0;        // times the link went down after it had been up
  std::int64_t backSinceMs_ = 0;  // wall-clock time of the last reconnect after a drop
  std::string status_;
  std::string lock_;
  std::string errorCode_;
  std::string errorText_;
  std::string sampleError_;  // why the last sample failed, "" while they succeed
  std::map<std::string, std::string> tasks_;     // task -> its state, as reported
  std::map<std::string, std::string> consoles_;  // task -> its output, the latest part
  std::deque<std::string> outbox_;
  std::vector<double> rows_;  // samples gathered since the last take, row after row
  std::vector<double> globalValues_;
  bool globalsFresh_ = false;
  SampleRequest request_;
  std::uint64_t requestVersion_ = 0;
  std::chrono::steady_clock::time_point lastSample_;
  std::deque<Job> jobs_;
  std::condition_variable jobsArrived_;

  std::atomic<std::uint64_t> generation_{0};  // counts connects; the sampler of an old one ends
  std::thread supervisor_;
  std::thread sampler_;
  std::thread worker_;
};

// The wall clock in milliseconds since the epoch, as the page's plot takes it.
std::int64_t NowMs();

// A text as a JSON string, quotes included; bytes that are not valid UTF-8 become U+FFFD so
// that the browser accepts the message.
std::string JsonString(const std::string& text);

}  // namespace kro::view
