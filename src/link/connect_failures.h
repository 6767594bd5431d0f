// What a failed connect tells its host: on a link that fails as soon as a failure is known,
// a code of its own for each way a set-up fails, and the detail beside it; on the process
// link, "link down" as always.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "link/link_state.h"
#include "link/result_codes.h"
#include "link/tcp_channel.h"

namespace kro {

// The code of a channel's failed set-up on `link`, with what the system said noted for the
// detail: "command channel to HOST:PORT: connection refused (Connection refused)".
Result ChannelSetUpFailure(const LinkState& link, std::string_view channel, const std::string& host,
                           const std::string& port, const TcpChannel::SetUpFailure& failure);

// The code of a connect whose settings could not be exchanged (the command channel failed
// under them, or they were not answered before the deadline).
Result SettingsFailure(const LinkState& link);

// Bounds the settings a connect exchanges by the link's connect deadline, on links that fail
// as soon as a failure is known: when the deadline passes before the scope ends, the command
// channel is closed, which fails the settings' blocked read. A controller that greets and
// then answers nothing would otherwise hold the connect for ever. Does nothing on the process
// link, whose reads have no time limit.
class SettingsDeadline {
 public:
  explicit SettingsDeadline(LinkState& link);
  ~SettingsDeadline();
  SettingsDeadline(const SettingsDeadline&) = delete;
  SettingsDeadline& operator=(const SettingsDeadline&) = delete;

  // True once the deadline has cut the settings off.
  bool passed() const;

 private:
  const std::chrono::milliseconds timeout_;
  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  bool passed_ = false;
  std::thread watch_;
};

}  // namespace kro
