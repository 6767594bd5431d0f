// The controller's side of every command word: which handler serves it (handlers/*.cpp, one
// file per family), how its reply carries a refusal, and whether the lock refuses it.
#pragma once

#include <string>
#include <string_view>

#include "command_stream.h"
#include "controller.h"
#include "file_store.h"
#include "handlers/handlers.h"
#include "publisher.h"

namespace kro::sim {

class CommandHandlers {
 public:
  CommandHandlers(Controller& controller, FileStore& store, Publisher& publisher)
      : controller_(controller), store_(store), publisher_(publisher) {}

  // Handles one command text (a frame's payload, not empty) of the connection `connection`.
  void handle(std::string_view payload, CommandStream& stream, ConnectionState& connection);

  // The reply to a command that cannot be handled at all, e.g. one whose frame is too large.
  static std::string RefusalReply(std::string_view payload, Code code);
  // Sends that reply, explained in a LastError first as every refusal is.
  void refuse(std::string_view payload, Code code, CommandStream& stream);

 private:
  // How a command's reply carries a refusal: the code alone, the code in a field of its own
  // (for commands whose replies carry data), or the code as every descriptor's status.
  enum class Shape { kCode, kFields, kStatuses };
  struct Entry {
    const char* name;
    Handler handler;
    Shape shape;
    bool refusedWhileLocked;
  };
  static const Entry kEntries[];
  static const Entry* find(std::string_view name);
  static std::string refusal(std::string_view name, Shape shape, Code code);

  Controller& controller_;
  FileStore& store_;
  Publisher& publisher_;
};

}  // namespace kro::sim
