#include "link/link_state.h"

#include <clocale>

namespace kro {

TaskRecord& TaskTable::findOrAdd(std::string_view name) {
  std::string key(name);
  if (const auto found = index_.find(key); found != index_.end()) return records_[found->second];
  TaskRecord record;
  record.name = key;
  records_.push_back(std::move(record));
  // A record the index cannot name would never be found again: out of memory, undo the add.
  try {
    index_.emplace(std::move(key), records_.size() - 1);
  } catch (...) {
    records_.pop_back();
    throw;
  }
  return records_.back();
}

TaskRecord& StatusState::findOrAddTask(std::string_view name) { return tasks.findOrAdd(name); }

LinkState::LinkState(PushedFileHandler pushedFiles, const LinkOptions& options)
    : options_(options), connectTimeoutMs_(options.connectTimeout.count()), pushedFiles_(std::move(pushedFiles)) {}

LinkState::~LinkState() {
  // End the listener before the channels it reads go away. (No link is destroyed under the
  // Windows loader lock, where a thread could not end, nor at the process's exit: the process
  // link is never destroyed, see ProcessLink.)
  std::thread last = closeLifetime();
  if (last.joinable()) last.join();
}

void LinkState::markDown(Lifetime lifetime) {
  ifPresent(lifetime, [this] { state_ = 0; });
}

std::string LinkState::lendReadBuffer() {
  std::lock_guard<std::mutex> hold(readBufferLock_);
  return std::move(readBuffer_);
}

void LinkState::giveBackReadBuffer(std::string buffer) {
  if (buffer.capacity() > kKeptReadCapacity) return;
  std::lock_guard<std::mutex> hold(readBufferLock_);
  if (buffer.capacity() > readBuffer_.capacity()) readBuffer_ = std::move(buffer);
}

LinkState::Lifetime LinkState::lifetime() const {
  // The listener asks before every message: a load, not a lock.
  return lifetime_.load();
}

std::thread LinkState::closeLifetime() {
  std::thread listener;
  {
    std::lock_guard<std::mutex> hold(lifetimeLock_);
    ++lifetime_;
    listener = std::move(listener_);
  }
  // A later lifetime makes the listener act on nothing, and closing data channel 1 wakes its
  // blocked read.
  commandChannel_.close();
  dataChannel1_.close();
  dataChannel2_.close();
  return listener;
}

void LinkState::endLifetime() {
  std::thread previous = closeLifetime();
  if (!previous.joinable()) return;
  // Called on the listener itself it cannot wait for itself; it ends on its own once it
  // returns, its lifetime being over. (The link functions refuse to run inside the link's own
  // handlers, so this is a guard against a path that would otherwise end the process.)
  if (previous.get_id() == std::this_thread::get_id()) {
    previous.detach();
    return;
  }
  previous.join();
}

void LinkState::startListener(std::function<void(LinkState&, Lifetime)> body) {
  std::lock_guard<std::mutex> hold(lifetimeLock_);
  const Lifetime lifetime = lifetime_;
  listener_ = std::thread([this, lifetime, body = std::move(body)] { body(*this, lifetime); });
}

void LinkState::close() {
  closed_ = true;
  commandChannel_.close();
  dataChannel1_.close();
  dataChannel2_.close();
  commandLoop_.stop();
  dataLoop_.stop();
  failures_.close();
}

void LinkState::useUserLocale() {
  // setlocale is not safe against itself on every runtime, and the locale it sets is the
  // process's: two links must wait for each other here.
  static std::mutex localeLock;
  std::lock_guard<std::mutex> hold(localeLock);
  std::setlocale(LC_ALL, "");
}

void LinkState::reset() {
  const auto serialised = serialiseLinkChanges();
  endLifetime();
  commandLoop_.stop();
  dataLoop_.stop();
  state_ = 0;
  lockFlag_ = 0;
  connecting_ = false;
  closed_ = false;
  connectTimeoutMs_ = options_.connectTimeout.count();
  sendLock_.forceFree();
  replies_.clear();
  withStatus([](StatusState& status) { status = StatusState{}; });
  projectLists_ = ProjectLists{};
  events_.set(nullptr, nullptr);
  diagnostics_.reset();
  failures_.clear();
  heldReplies_.clear();
}

}  // namespace kro
