// Opening and closing the link as the host sees it.
#pragma once

#include <cstdint>

#include "link/result_codes.h"

namespace kro {

// Opens the link: command channel, the settings exchanged at connect (5 read into the lock
// flag, 12 written from `option`, 13 and 14 read as the data ports), both data channels, and
// the listener for the new link lifetime.
Result SockConnect(const char* host, const char* port, std::int32_t option);

Result SockDisconnect();

Result IsSockConnect();

}  // namespace kro
