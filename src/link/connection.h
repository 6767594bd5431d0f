// Opening, closing and testing the three channels of a link.
#pragma once

#include <string>

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// Connects the command channel, its connection and greeting bounded by the link's connect
// timeout (10 s unless its options say otherwise). KRO_OK when connected; otherwise why not (ChannelSetUpFailure).
Result ConnectCommandChannel(LinkState& link, const std::string& host, const std::string& port);

// Drops "," from both port texts, then connects data channels 1 and 2 at the same time, each
// within the link's connect timeout. KRO_OK only when both are connected; otherwise why the
// first of them that failed did.
Result ConnectDataChannels(LinkState& link, const std::string& host, const std::string& port1,
                           const std::string& port2);

// Closes the command channel and both data channels, in this order, and stops both event
// loops. Closing data channel 1 ends the listener's blocked read. Returns 0.
Result DisconnectAll(LinkState& link);

// Probes data channel 2, bounded by the link's probe deadline. When it fails, closes data channel 2, the command channel and data
// channel 1 (the listener then sets the state to 0) and returns false.
bool LivenessCheck(LinkState& link);

// Starts the listener for the present link lifetime on the connected data channel 1.
void StartListener(LinkState& link);

// A channel of `lifetime` failed for good: state 0 and every channel closed, unless a later
// connect has replaced that lifetime, whose link is left alone.
void EndLinkOfLifetime(LinkState& link, LinkState::Lifetime lifetime);

}  // namespace kro
