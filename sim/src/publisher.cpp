#include "publisher.h"

#include <algorithm>
#include <iostream>

#include "wire/frame.h"
#include "socket_io.h"
#include "wire_format.h"

namespace kro::sim {

namespace {

// Fields travel without escaping; the texts pushed here never hold a separator by
// construction, and this keeps it so should one ever slip through.
std::string Field(std::string_view text) {
  std::string field(text);
  std::replace(field.begin(), field.end(), '|', '/');
  return field;
}

thread_local std::uint64_t lastErrorsOfThisThread = 0;

std::string LastErrorMessage(Code code, std::string_view text) {
  return Frame("LastError|" + ToHex8(code) + "|" + Field(text) + "|");
}

}  // namespace

class Publisher::Outlet {
 public:
  std::deque<std::string> queue;
  std::size_t pending = 0;  // bytes in the queue (not counting the item being written)
  bool writing = false;     // an item has been taken and is being written
  bool broken = false;
  bool closing = false;     // dropped for falling behind: takes nothing more, and closes
                            // once its queue (the LastError that says why) is written
};

std::shared_ptr<Publisher::Outlet> Publisher::attach(std::vector<std::string> first) {
  auto outlet = std::make_shared<Outlet>();
  for (std::string& message : first) {
    outlet->pending += message.size();
    outlet->queue.push_back(std::move(message));
  }
  std::lock_guard<std::mutex> hold(mutex_);
  outlets_.push_back(outlet);
  return outlet;
}

void Publisher::detach(const std::shared_ptr<Outlet>& outlet) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    outlet->broken = true;
    outlet->queue.clear();
    outlet->pending = 0;
    outlets_.erase(std::remove(outlets_.begin(), outlets_.end(), outlet), outlets_.end());
  }
  changed_.notify_all();
}

void Publisher::closeAll() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

void Publisher::serve(Outlet& outlet, Socket& socket) {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // Waking now and then lets the outlet notice a host that has gone away while nothing
    // was being pushed.
    changed_.wait_for(hold, std::chrono::milliseconds(100),
                      [&] { return closing_ || outlet.broken || outlet.closing || !outlet.queue.empty(); });
    if (closing_ || outlet.broken) return;
    if (outlet.queue.empty() && outlet.closing) return;
    if (outlet.queue.empty()) {
      hold.unlock();
      const bool closed = socket.peerClosed();
      hold.lock();
      if (closed) return;
      continue;
    }
    std::string bytes = std::move(outlet.queue.front());
    outlet.queue.pop_front();
    outlet.pending -= std::min(outlet.pending, bytes.size());
    outlet.writing = true;
    hold.unlock();
    const bool written = socket.writeAll(bytes);
    hold.lock();
    outlet.writing = false;
    changed_.notify_all();
    if (!written) return;
  }
}

void Publisher::push(std::string bytes) {
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& outlet : outlets_) {
      if (outlet->broken || outlet->closing) continue;
      // The limit is on what piles up behind the message to be written next, never on one
      // message: a pushed file is a single message and may well be larger than the limit.
      const std::size_t next = outlet->queue.empty() ? 0 : outlet->queue.front().size();
      if (!outlet->queue.empty() && outlet->pending - next + bytes.size() > kMaxPendingBytes) {
        // The host is told why before its connection closes, so that it can say more than
        // "not connected"; the message being written, if any, is finished first, so the
        // LastError arrives whole and in step.
        outlet->closing = true;
        outlet->queue.clear();
        outlet->queue.push_back(LastErrorMessage(
            kReaderBehind, "the simulator closed the link: reader fell behind (" +
                               std::to_string(kMaxPendingBytes >> 20) + " MiB of messages unread)"));
        outlet->pending = outlet->queue.front().size();
        ++dropped;
        continue;
      }
      outlet->pending += bytes.size();
      outlet->queue.push_back(bytes);
    }
  }
  changed_.notify_all();
  if (dropped > 0) {
    const std::string line = "kro-sim: closing data channel 1 of a host that fell " +
                             std::to_string(kMaxPendingBytes >> 20) + " MiB behind reading it";
    if (log_)
      log_(line);
    else
      std::cerr << line << std::endl;
  }
}

void Publisher::pushFile(std::string_view name, std::string_view content) {
  std::string bytes = Frame("UploadFile|" + Field(name) + "|" + FormatInteger(content.size()) + "|");
  bytes.append(content);
  push(std::move(bytes));
}

bool Publisher::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] {
    return closing_ || std::all_of(outlets_.begin(), outlets_.end(), [](const std::shared_ptr<Outlet>& o) {
             return o->broken || (o->queue.empty() && !o->writing);
           });
  });
}

void Publisher::taskMessage(std::string_view task, std::string_view text) {
  push(Frame("TaskMessage|" + Field(task) + "|" + Field(text) + "|"));
}

void Publisher::taskState(std::string_view task, TaskState state) {
  push(Frame("TaskState|" + Field(task) + "|" + FormatInteger(static_cast<int>(state)) + "|"));
}

void Publisher::lastError(Code code, std::string_view text) {
  ++lastErrorsOfThisThread;
  push(LastErrorMessage(code, text));
}

std::uint64_t Publisher::LastErrorsOfThisThread() { return lastErrorsOfThisThread; }

void Publisher::controllerStatus(std::string_view status) { push(StatusMessage(status)); }

std::string Publisher::StatusMessage(std::string_view status) { return Frame("CtrlStatus|" + Field(status) + "|"); }

}  // namespace kro::sim
