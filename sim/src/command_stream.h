// The command connection as a command handler sees it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kro::sim {

// Every call throws ConnectionClosed (socket_io.h) once the connection has failed, so that no
// handler goes on writing to a host that is gone; a handler throws it too to end a connection
// it cannot keep in step.
class CommandStream {
 public:
  virtual ~CommandStream() = default;
  // Sends `payload` as one frame.
  virtual void reply(std::string_view payload) = 0;
  // Sends bytes without a frame (file content after LoadFileContext).
  virtual void raw(std::string_view bytes) = 0;
  // Reads exactly `n` raw bytes that follow the command's frame.
  virtual void readRaw(std::size_t n, char* into) = 0;
};

}  // namespace kro::sim
