// Settings and motion data: GetVeskInfo, SetVeskInfo, GetMotionVars, SetMotionVars,
// ResetMotion.
#include "handlers/handlers.h"

#include "wire/hex.h"

namespace kro::sim::handlers {

void GetSetting(const Request& r, HandlerContext& c, CommandStream& s) {
  // The sub-index is accepted and not used; it must still be a number when it is there.
  std::int64_t item = 0, subIndex = 0;
  if (!r.integer(0, item) || (r.has(1) && !r.integer(1, subIndex))) return s.reply(FieldsReply(r.name, kBadArgument));
  std::string value;
  const Code code = c.controller.settings().read(item, value);
  s.reply(ValueReply(r.name, code, value));
}

void SetSetting(const Request& r, HandlerContext& c, CommandStream& s) {
  // "SetVeskInfo|item|value": the value runs to the end of the text, with no separator after.
  std::int64_t item = 0;
  std::string_view value;
  if (!r.integer(0, item) || !r.rest(1, value)) return s.reply(CodeReply(r.name, kBadArgument));
  s.reply(CodeReply(r.name, c.controller.settings().write(item, value)));
}

void GetMotionBlock(const Request& r, HandlerContext& c, CommandStream& s) {
  std::int64_t group = 0, index = 0;
  std::string bytes;
  Code code = kBadArgument;
  if (r.integer(0, group) && r.integer(1, index)) code = c.controller.motionBlocks().read(group, index, bytes);
  // The host takes exactly 8 digits of code, one separator, and all the rest as the block.
  s.reply(code == kOk ? std::string(r.name) + "|" + ToHex8(code) + "|" + bytes : CodeReply(r.name, code));
}

void SetMotionBlock(const Request& r, HandlerContext& c, CommandStream& s) {
  // "SetMotionVars|group|index|" and the block's raw bytes, which may hold separators.
  std::int64_t group = 0, index = 0;
  std::string_view bytes;
  if (!r.integer(0, group) || !r.integer(1, index) || !r.rest(2, bytes)) {
    return s.reply(CodeReply(r.name, kBadArgument));
  }
  s.reply(CodeReply(r.name, c.controller.motionBlocks().write(group, index, bytes)));
}

void ResetMotion(const Request& r, HandlerContext& c, CommandStream& s) {
  c.controller.resetMotion();
  s.reply(CodeReply(r.name, kOk));
}

}  // namespace kro::sim::handlers
