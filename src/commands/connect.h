// Opening and closing the link as the host sees it.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// SockConnect, SockDisconnect and IsSockConnect follow one another on a link, and refuse
// (KRO_E_INVALID_ARGUMENT) to run inside the link's event handler or the diagnostic handler.

// Opens the link: command channel, the settings exchanged at connect (5 read into the lock
// flag, 12 written from `option`, 13 and 14 read as the data ports), both data channels, and
// the listener for the new link lifetime. The connect holds the send lock from the moment the
// command channel is up until it has finished, so no other thread's command can reach the
// channel before its greeting and settings; the reply table starts empty for the new link.
// A link that fell to state 0 during the settings fails the connect (KRO_E_LINK_DOWN); so do
// settings not answered within the command channel's deadline, which the greeting and the
// settings share.
Result SockConnect(LinkState& link, const char* host, const char* port, std::int32_t option);

Result SockDisconnect(LinkState& link);

Result IsSockConnect(LinkState& link);

}  // namespace kro
