// What a failed connect tells its host: on a link that fails as soon as a failure is known,
// a code of its own for each way a set-up fails, and the detail beside it; on the process
// link, "link down" as always.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "link/link_state.h"
#include "base/result_codes.h"
#include "link/tcp_channel.h"

namespace kro {

// The code of a channel's failed set-up on `link`, with what the system said noted for the
// detail: "command channel to HOST:PORT: connection refused (Connection refused)".
Result ChannelSetUpFailure(const LinkState& link, std::string_view channel, const std::string& host,
                           const std::string& port, const TcpChannel::SetUpFailure& failure);

// The code of a connect whose settings could not be exchanged: the command channel failed
// under them, or they were not answered by `deadline`, the connect's deadline that the
// greeting and the settings share (which the detail then says).
Result SettingsFailure(const LinkState& link, std::chrono::steady_clock::time_point deadline);

}  // namespace kro
