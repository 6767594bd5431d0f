// Variables and axes: GetVariables, GetAxesPosInfo.
#include "handlers/handlers.h"

#include <algorithm>

#include "wire/descriptor.h"
#include "wire/hex.h"
#include "wire_format.h"

namespace kro::sim::handlers {

namespace {

constexpr std::int64_t kMaxDescriptors = 4096;
constexpr std::int64_t kMaxAxesAsked = 4096;

// "REFERENCE: what is wrong with it", the text of a descriptor's LastError.
std::string VariableProblem(std::string_view reference, Code code) {
  if (reference.empty() || reference.size() == kDescriptorNameSize) return "a descriptor whose reference is empty or not ended by a NUL";
  std::string text(reference);
  if (code == kBadArgument) {
    text += ": not a reference the simulator reads (a global such as VR(3), an axis value such as DPOS(0),"
            " or PROGRAM:VARIABLE)";
  } else if (reference.find(':') != std::string_view::npos) {
    text += ": no such program variable (is the program's task running?)";
  } else {
    text += ": no such variable (an index out of range?)";
  }
  return text;
}

}  // namespace

void Variables(const Request& r, HandlerContext& c, CommandStream& s) {
  // "GetVariables|count|" and count descriptors. Each names its variable in its name area,
  // NUL-terminated; the reply holds a status and a value per descriptor.
  std::int64_t count = 0;
  std::string_view block;
  const bool parsed = r.integer(0, count) && count >= 0 && count <= kMaxDescriptors && r.rest(1, block);
  if (!parsed || block.size() != static_cast<std::size_t>(count) * kDescriptorSize) {
    const std::size_t n = parsed ? static_cast<std::size_t>(std::max<std::int64_t>(count, 1)) : 1;
    const std::vector<std::string> statuses(n, ToHex8(kBadArgument));
    return s.reply(FieldsReply(r.name, kBadArgument, {Join(statuses, ';'), std::string(n - 1, ';')}));
  }
  std::vector<std::string> statuses, values;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string_view descriptor = block.substr(static_cast<std::size_t>(i) * kDescriptorSize, kDescriptorSize);
    const std::string_view area = descriptor.substr(0, kDescriptorNameSize);
    const std::size_t nul = area.find('\0');
    double value = 0;
    const Code code = nul == std::string_view::npos || nul == 0
                          ? kBadArgument
                          : c.controller.readVariable(area.substr(0, nul), value);
    statuses.push_back(ToHex8(code));
    values.push_back(code == kOk ? FormatNumber(value) : std::string());
    // The reply holds a status for each descriptor and no text: each one that cannot be read
    // is explained in a LastError of its own, which names it, ahead of the reply.
    if (code != kOk) c.publisher.lastError(code, VariableProblem(area.substr(0, nul), code));
  }
  s.reply(FieldsReply(r.name, kOk, {Join(statuses, ';'), Join(values, ';')}));
}

void AxisPositions(const Request& r, HandlerContext& c, CommandStream& s) {
  // "GetAxesPosInfo|n|a|...|": the count, then each axis asked for.
  std::int64_t count = 0;
  const bool counted = r.integer(0, count) && count >= 0 && count <= kMaxAxesAsked;
  std::vector<std::int64_t> axes;
  Code code = counted && count == static_cast<std::int64_t>(r.fields.size()) - 1 ? kOk : kBadArgument;
  for (std::size_t i = 1; code == kOk && i < r.fields.size(); ++i) {
    std::int64_t axis = 0;
    if (!r.integer(i, axis)) code = kBadArgument;
    axes.push_back(axis);
  }
  std::vector<std::pair<double, double>> positions;
  if (code == kOk) code = c.controller.machine().axisPositions(axes, positions);
  if (code != kOk) {
    // The host counts the fields before it reads the code, so a refusal carries empty
    // fields for every axis asked for.
    return s.reply(FieldsReply(r.name, code, std::vector<std::string>(counted ? 2 * static_cast<std::size_t>(count) : 0)));
  }
  std::vector<std::string> fields;
  for (const auto& [command, feedback] : positions) {
    fields.push_back(FormatNumber(command));
    fields.push_back(FormatNumber(feedback));
  }
  s.reply(FieldsReply(r.name, kOk, fields));
}

}  // namespace kro::sim::handlers
