// The state of one link to one controller: its event loops and channels, the connection state
// and lock flag, the send lock and the reply table, what the listener writes, and the link
// lifetime with its listener thread. Every operation of the library works on a LinkState
// given to it; only the exported functions reach the process's own instance, so one process
// can hold several links and a test can start each one afresh.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "base/diagnostics.h"
#include "link/event_route.h"
#include "link/failure_detail.h"
#include "link/held_replies.h"
#include "link/link_options.h"
#include "link/send_lock.h"
#include "link/tcp_channel.h"
#include "base/project_lists.h"
#include "wire/fields.h"
#include "wire/reply_table.h"

namespace kro {

struct TaskRecord {
  std::string state = "0";
  std::string name;
  std::string messages;  // gathered since the host last read them
};

// The task records, oldest first, with an index from name to position beside them: a
// controller may report tens of thousands of task names over a link's life, and every task
// message looks its record up, so a lookup must not search the whole table. The order is the
// order in which names first arrived; the index changes nothing of it.
class TaskTable {
 public:
  using const_iterator = std::vector<TaskRecord>::const_iterator;

  // The record for `name` (compared exactly), added with state "0" when missing. Its name
  // must stay as it is: it is the index's key.
  TaskRecord& findOrAdd(std::string_view name);

  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  const TaskRecord& operator[](std::size_t i) const { return records_[i]; }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  void clear() {
    records_.clear();
    index_.clear();
  }
  // The records alone, for a copy taken under the status lock.
  operator const std::vector<TaskRecord>&() const { return records_; }

 private:
  std::vector<TaskRecord> records_;
  std::unordered_map<std::string, std::size_t> index_;
};

// What the listener writes and the exported functions read. Reached only through
// LinkState::withStatus, which holds the status lock for the copy or update it makes.
struct StatusState {
  std::string lastErrorCode;
  std::string lastErrorText;
  std::string controllerStatus;
  std::uint64_t receivedBytes = 0;
  std::string uploadDirectory;
  TaskTable tasks;

  // The record for the task `name` (compared exactly), added with state "0" when missing.
  TaskRecord& findOrAddTask(std::string_view name);
};

class LinkState;

// Reads exactly n raw bytes from the channel the listener is reading; throws LinkError.
using RawReader = std::function<void(std::size_t n, char* into)>;

// Stores a file the controller pushes on data channel 1: gets the fields of the "UploadFile"
// message (name first) and reads the file's raw bytes that follow it. False when the message
// leaves the channel out of step (its bytes cannot be told from the next frame), which ends
// the link like a failed read. The transfer layer provides it, so that the link itself knows
// nothing of files.
using PushedFileHandler =
    std::function<bool(LinkState& link, const SplitFields& fields, const RawReader& read)>;

class LinkState {
 public:
  // A link lifetime runs from a connect until the next one begins. Whatever was started for a
  // lifetime (an exchange, a listener) acts on nothing once a later lifetime has begun.
  using Lifetime = std::uint64_t;

  explicit LinkState(PushedFileHandler pushedFiles = nullptr,
                     const LinkOptions& options = LinkOptions::ProcessDefaults());
  ~LinkState();
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  boost::asio::io_context& commandLoop() { return commandLoop_; }
  boost::asio::io_context& dataLoop() { return dataLoop_; }
  TcpChannel& commandChannel() { return commandChannel_; }
  TcpChannel& dataChannel1() { return dataChannel1_; }  // the controller's own messages
  TcpChannel& dataChannel2() { return dataChannel2_; }  // the liveness probe

  // Fixed when the link is made.
  const LinkOptions& options() const { return options_; }

  // 0 not connected, 1 connected, 2 the state only the host sets.
  std::int32_t state() const { return state_.load(); }
  // The state the host asks for (0, 1 or 2), or that a connect or disconnect reaches.
  void setState(std::int32_t state) { state_ = state; }
  // A channel of lifetime `lifetime` failed: the link is down, unless a later connect has
  // already replaced it.
  void markDown(Lifetime lifetime);

  // 1 while the controller is locked; at connect it is whatever number setting 5 held.
  std::int32_t lockFlag() const { return lockFlag_.load(); }
  void setLockFlag(std::int32_t flag) { lockFlag_ = flag; }

  SendLock& sendLock() { return sendLock_; }
  // Touched only by the holder of the send lock.
  ReplyTable& replies() { return replies_; }
  // The command channel's read buffer, kept from one reply to the next so that its heap is not
  // given back and taken again for every reply; lent to one exchange at a time (an exchange
  // that finds it lent reads into a buffer of its own). A buffer given back with more capacity
  // than kKeptReadCapacity is let go instead of kept.
  static constexpr std::size_t kKeptReadCapacity = 1 << 20;
  std::string lendReadBuffer();
  void giveBackReadBuffer(std::string buffer);

  // Runs `f` on the listener-written values under the status lock and returns its result.
  // `f` copies or updates; it never reads or writes a channel.
  template <typename F>
  auto withStatus(F&& f) {
    std::lock_guard<std::mutex> hold(statusLock_);
    return f(status_);
  }

  Lifetime lifetime() const;
  bool isPresent(Lifetime lifetime) const { return this->lifetime() == lifetime; }
  // Runs `f` while `lifetime` is the present one, so that no new lifetime can begin meanwhile;
  // false, without running it, once a later lifetime has begun.
  template <typename F>
  bool ifPresent(Lifetime lifetime, F&& f) {
    std::lock_guard<std::mutex> hold(lifetimeLock_);
    if (lifetime_ != lifetime) return false;
    f();
    return true;
  }

  // Ends the present lifetime before a new connect: from now on its listener and exchanges
  // act on nothing. Closes all three channels (which wakes that listener if it is still
  // blocked on data channel 1) and waits for the listener to end, unless it is the caller.
  void endLifetime();
  // Starts the listener thread for the present lifetime; `body` runs on it.
  void startListener(std::function<void(LinkState&, Lifetime)> body);

  // How long a connect gives each of its set-ups: the command channel with its greeting and
  // settings, then the data channels. The link's option (10 s unless it says otherwise), the
  // one value every set-up reads; a test may shorten it on the process link.
  std::chrono::milliseconds connectTimeout() const { return std::chrono::milliseconds(connectTimeoutMs_.load()); }
  void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeoutMs_ = timeout.count(); }

  // Held by a connect, a disconnect and a liveness check for their whole run, so that they
  // follow one another: a connect that waited for another one finds the link it opened. Never
  // taken on the listener thread, which a connect holding it may be waiting for.
  std::unique_lock<std::mutex> serialiseLinkChanges() { return std::unique_lock<std::mutex>(linkChangeLock_); }

  // A connect is setting up the command channel and its settings: no exchange but the
  // connect's own may begin until it ends.
  bool connecting() const { return connecting_.load(); }
  void setConnecting(bool connecting) { connecting_ = connecting; }

  const PushedFileHandler& pushedFileHandler() const { return pushedFiles_; }

  ProjectLists& projectLists() { return projectLists_; }

  // The host's handler of what the controller reports of its own accord.
  EventRoute& events() { return events_; }

  // Where this link's diagnostic lines go.
  DiagnosticRoute& diagnostics() { return diagnostics_; }

  // Why the calling thread's last call on this link failed.
  FailureDetail& failures() { return failures_; }

  // The link is going away: closes its channels (which wakes every read blocked on them) and
  // stops its event loops, and from now on no set-up or probe runs a loop on it.
  void close();
  bool closed() const { return closed_.load(); }

  // Replies whose values did not fit the caller's buffer, kept for the retry.
  HeldReplies& heldReplies() { return heldReplies_; }

  // Makes the user's default locale the process's C locale, as the host-thread file
  // operations do before they open a file, and leaves it so. The listener never calls it.
  // The locale is the process's, so the lock that guards it is one for all links.
  void useUserLocale();

  // Back to the state of a fresh link: lifetime ended, channels closed, connection state,
  // lock flag, reply table, status and project lists all initial. For tests that run one after another in
  // one process.
  void reset();

 private:
  // Begins a new lifetime, closes the channels and hands over the listener of the old one.
  std::thread closeLifetime();

  // The event loops come first so that they outlive the channels queued on them.
  boost::asio::io_context commandLoop_;
  boost::asio::io_context dataLoop_;
  TcpChannel commandChannel_{commandLoop_};
  TcpChannel dataChannel1_{dataLoop_};
  TcpChannel dataChannel2_{dataLoop_};

  std::atomic<std::int32_t> state_{0};
  std::atomic<std::int32_t> lockFlag_{0};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> closed_{false};
  const LinkOptions options_;
  std::atomic<std::int64_t> connectTimeoutMs_;

  SendLock sendLock_;
  ReplyTable replies_;

  std::mutex statusLock_;
  StatusState status_;

  std::mutex linkChangeLock_;

  // Guards the lifetime counter and the listener handle.
  mutable std::mutex lifetimeLock_;
  std::atomic<Lifetime> lifetime_{0};  // changed under lifetimeLock_, read without it
  std::thread listener_;

  PushedFileHandler pushedFiles_;
  ProjectLists projectLists_;
  EventRoute events_;
  DiagnosticRoute diagnostics_{options_.diagnostics};
  FailureDetail failures_;
  HeldReplies heldReplies_;
  std::mutex readBufferLock_;
  std::string readBuffer_;
};

}  // namespace kro
