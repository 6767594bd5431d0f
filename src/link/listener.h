// The listener: reads what the controller sends on its own on data channel 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "link/link_state.h"

namespace kro {

// The thread body for one link lifetime. Reads messages from `connection` while the
// connection state is not 0 and the lifetime is still the present one. A failed read ends the
// link (state 0, all channels closed) unless a later lifetime has begun meanwhile, which it
// leaves alone.
void RunListener(LinkState& link, std::uint64_t lifetime, TcpChannel::Connection& connection);

// Handles one non-empty message: writes the "Read_Return_Info:" line, then acts on its name
// (TaskMessage, TaskState, LastError, CtrlStatus; UploadFile through the pushed-file handler,
// which reads the file's bytes with `read`). A known message with too few fields is ignored
// like a message of any other name. Throws LinkError only when the pushed file's bytes cannot
// be read.
void HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read);

}  // namespace kro
