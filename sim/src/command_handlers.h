// The controller's side of every command word: reads the fields of a command text, asks the
// Controller (or the file store) and writes the reply in the form the host library expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller.h"
#include "file_store.h"
#include "publisher.h"

namespace kro::sim {

// The command connection as a handler sees it. Every call throws ConnectionClosed once the
// connection has failed, so that no handler goes on writing to a host that is gone; a handler
// throws it too to end a connection it cannot keep in step.
class CommandStream {
 public:
  virtual ~CommandStream() = default;
  // Sends `payload` as one frame.
  virtual void reply(std::string_view payload) = 0;
  // Sends bytes without a frame (file content after LoadFileContext).
  virtual void raw(std::string_view bytes) = 0;
  // Reads exactly `n` raw bytes that follow the command's frame; throws ConnectionClosed.
  virtual void readRaw(std::size_t n, char* into) = 0;
};

class CommandHandlers {
 public:
  // Files above this size are refused (their bytes are read and dropped).
  static constexpr std::uint64_t kMaxFileSize = 256u << 20;

  CommandHandlers(Controller& controller, FileStore& store, Publisher& publisher)
      : controller_(controller), store_(store), publisher_(publisher) {}

  // Handles one command text (a frame's payload, not empty).
  void handle(std::string_view payload, CommandStream& stream);

  // The reply to a command that cannot be handled at all, e.g. one whose frame is too large.
  static std::string RefusalReply(std::string_view payload, Code code);

 private:
  struct Request;
  using Handler = void (CommandHandlers::*)(const Request&, CommandStream&);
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

  void programCommand(const Request& r, CommandStream& s);
  void breakpoint(const Request& r, CommandStream& s);
  void debugStep(const Request& r, CommandStream& s);
  void localVariables(const Request& r, CommandStream& s);
  void resetController(const Request& r, CommandStream& s);
  void writeInitial(const Request& r, CommandStream& s);
  void resetMotion(const Request& r, CommandStream& s);
  void deleteDecryptedSource(const Request& r, CommandStream& s);
  void getGlobals(const Request& r, CommandStream& s);
  void setGlobals(const Request& r, CommandStream& s);
  void getSetting(const Request& r, CommandStream& s);
  void setSetting(const Request& r, CommandStream& s);
  void getMotion(const Request& r, CommandStream& s);
  void setMotion(const Request& r, CommandStream& s);
  void programName(const Request& r, CommandStream& s);
  void taskInfo(const Request& r, CommandStream& s);
  void fileInfo(const Request& r, CommandStream& s);
  void pushFiles(const Request& r, CommandStream& s);
  void variables(const Request& r, CommandStream& s);
  void axisPositions(const Request& r, CommandStream& s);
  void freeCommand(const Request& r, CommandStream& s);
  void lockCommand(const Request& r, CommandStream& s);
  void receiveFile(const Request& r, CommandStream& s);
  void loadFile(const Request& r, CommandStream& s);
  void loadFileContent(const Request& r, CommandStream& s);

  Controller& controller_;
  FileStore& store_;
  Publisher& publisher_;
};

}  // namespace kro::sim
