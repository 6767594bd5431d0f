// Opening, closing and testing the three channels of the link.
#pragma once

#include <string>

#include "link/link_state.h"
#include "link/result_codes.h"

namespace kro {

constexpr int kConnectTimeoutSeconds = 10;

// Connects the command channel (10 s for the connection and the greeting) and forces the send
// lock free, whatever exchange was left holding it. True when connected.
bool ConnectCommandChannel(const std::string& host, const std::string& port);

// Drops "," from both port texts, then connects data channels 1 and 2 at the same time.
// True only when both are connected.
bool ConnectDataChannels(const std::string& host, const std::string& port1, const std::string& port2);

// Closes the command channel and both data channels, in this order, and stops both event
// loops. Closing data channel 1 ends the listener's blocked read. Returns 0.
Result DisconnectAll();

// Probes data channel 2. When it fails, closes data channel 2, the command channel and data
// channel 1 (the listener then sets the state to 0) and returns false.
bool LivenessCheck();

// Ends the present link lifetime before a new connect: from now on the listener that served
// it acts on nothing. Closes all three channels (which wakes that listener if it is still
// blocked on data channel 1) and waits for it to end.
void EndLifetime();

// Starts the listener for a new link lifetime on the connected data channel 1.
void StartListener();

}  // namespace kro
