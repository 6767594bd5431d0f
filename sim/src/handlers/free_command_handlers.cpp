// Free commands: Command, a line typed as at the controller's terminal.
#include "handlers/handlers.h"

namespace kro::sim::handlers {

void FreeCommand(const Request& r, HandlerContext& c, CommandStream& s) {
  // "Command|" and the text as the host typed it, with no separator after it.
  std::string_view text;
  std::string answer;
  const Code code = r.rest(0, text) ? c.controller.freeCommand(text, answer) : kBadArgument;
  s.reply(ValueReply(r.name, code, answer));
}

}  // namespace kro::sim::handlers
