// The listener: reads what the controller sends on its own on data channel 1.
#pragma once

#include <string>
#include <string_view>

#include "link/link_state.h"

namespace kro {

// The thread body for one link lifetime. Reads messages from `connection` while the
// connection state is not 0 and the lifetime is still the present one. A failed read, or a
// message that leaves the channel out of step, ends the link (state 0, all channels closed)
// unless a later lifetime has begun meanwhile, which it leaves alone.
void RunListener(LinkState& link, LinkState::Lifetime lifetime, TcpChannel::Connection& connection);

// Handles one non-empty message: writes the "Read_Return_Info:" line, then acts on its name
// (TaskMessage, TaskState, LastError, CtrlStatus; UploadFile through the pushed-file handler,
// which reads the file's bytes with `read`). A known message with too few fields is ignored
// like a message of any other name. False when the channel can no longer be read in step.
// Throws LinkError when the pushed file's bytes cannot be read.
bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read);
// The same, with the buffer a task's line is composed in: the listener keeps one for all its
// messages.
bool HandleListenerMessage(LinkState& link, std::string_view payload, const RawReader& read, std::string& line);

}  // namespace kro
