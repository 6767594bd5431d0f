// Settings, motion data and the link: info, set, motion get|set, ping.
#include <algorithm>
#include <optional>
#include <string>

#include "buffers.h"
#include "command.h"
#include "kro.h"

namespace kro::cli {

namespace {

// Items with a meaning fixed by the library, shown by "info" without an item.
struct NamedItem {
  std::string_view key;
  std::int32_t item;
};
constexpr NamedItem kSummary[] = {
    {"state", 3},        // connection state, answered by the library
    {"locked", 5},       // the controller's lock state
    {"data-port", 13},   // port of the data channel the controller reports on
    {"probe-port", 14},  // port of the liveness probe
    {"status", 32},      // the controller status, as the controller last reported it
};

std::string ReadItem(Context& ctx, std::int32_t item, std::int32_t subIndex) {
  const SizedValue value = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetCtrInfoSized(ctx.link(), item, subIndex, buffer, capacity, length);
  });
  ctx.check(value.code, "item " + std::to_string(item));
  return value.value;
}

// The controller reports its status on its own when the data channel opens; the listener may
// not have it yet right after the connect, so an empty status is given up to 2 s to arrive
// (a loaded machine can take that long; a controller that reports at once costs nothing).
std::string ReadStatus(Context& ctx) {
  std::string status = ReadItem(ctx, 32, 0);
  for (int wait = 0; wait < 200 && status.empty(); ++wait) {
    SleepUnlessInterrupted(10);
    status = ReadItem(ctx, 32, 0);
  }
  return status;
}

void Info(Context& ctx) {
  const auto& args = ctx.args();
  if (args.count() == 0) {
    ctx.connect();
    Json json = Json::Object({});
    for (const auto& named : kSummary) {
      const std::string value = named.item == 32 ? ReadStatus(ctx) : ReadItem(ctx, named.item, 0);
      if (ctx.json())
        json.add(std::string(named.key), named.item == 32 ? Json(value) : NumberOrText(value));
      else
        ctx.out().field(named.key, value);
    }
    if (ctx.json()) ctx.out().object(json);
    return;
  }
  const std::int32_t item = ParseInt32(args.at(0), "ITEM");
  const std::int32_t subIndex = args.count() > 1 ? ParseInt32(args.at(1), "SUBINDEX") : 0;
  ctx.connect();
  const std::string value = ReadItem(ctx, item, subIndex);
  if (ctx.json())
    ctx.out().object(Json::Object({{"item", item}, {"subindex", subIndex}, {"value", NumberOrText(value)}}));
  else
    ctx.out().line(value);
}

void Set(Context& ctx) {
  const std::int32_t item = ParseInt32(ctx.args().at(0), "ITEM");
  const std::string& value = ctx.args().at(1);
  ctx.connect();
  ctx.check(KRO_LinkSetCtrInfo(ctx.link(), item, value.c_str(), static_cast<std::uint32_t>(value.size())),
            "item " + std::to_string(item));
  if (ctx.json()) ctx.out().object(Json::Object({{"item", item}, {"value", value}}));
}

std::string HexBytes(const char* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string BytesFromHex(std::string_view hex) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw UsageError("HEX must hold hexadecimal digits only, not '" + std::string(1, c) + "'");
  };
  if (hex.size() % 2 != 0) throw UsageError("HEX must hold an even number of digits");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

void MotionGet(Context& ctx) {
  const auto& args = ctx.args();
  const std::uint32_t group = ParseUInt32(args.at(0), "GROUP");
  const std::int32_t index = ParseInt32(args.at(1), "INDEX");
  const std::optional<std::uint32_t> size =
      args.count() > 2 ? std::optional<std::uint32_t>(ParseUInt32(args.at(2), "SIZE")) : std::nullopt;
  ctx.connect();
  const SizedValue block = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetMotionInfoSized(ctx.link(), group, index, buffer, capacity, length);
  });
  ctx.check(block.code);
  // A block shorter than asked for is a mistake of the caller's, and printing what it has
  // padded with zeros would hide it.
  if (size && *size > block.value.size())
    throw ToolError("motion get: block " + std::to_string(group) + " " + std::to_string(index) + " holds " +
                    std::to_string(block.value.size()) + " bytes, not " + std::to_string(*size));
  const std::string hex = HexBytes(block.value.data(), size ? *size : block.value.size());
  if (ctx.json())
    ctx.out().object(Json::Object({{"group", group}, {"index", index}, {"data", hex}}));
  else
    ctx.out().line(hex);
}

void MotionSet(Context& ctx) {
  const auto& args = ctx.args();
  const std::uint32_t group = ParseUInt32(args.at(0), "GROUP");
  const std::uint32_t index = ParseUInt32(args.at(1), "INDEX");
  const std::string bytes = BytesFromHex(args.at(2));
  ctx.connect();
  ctx.check(KRO_LinkSetMotionInfo(ctx.link(), group, index, bytes.data(), static_cast<std::int32_t>(bytes.size())));
  if (ctx.json())
    ctx.out().object(Json::Object({{"group", group}, {"index", index}, {"bytes", bytes.size()}}));
}

void Ping(Context& ctx) {
  ctx.connect();
  ctx.check(KRO_LinkIsSockConnect(ctx.link()));
  if (ctx.json())
    ctx.out().object(Json::Object({{"alive", true}}));
  else
    ctx.out().line("alive");
}

}  // namespace

std::vector<Command> SettingsCommands() {
  return {
      {"info", "[ITEM [SUBINDEX]]", "read controller settings",
       "Without ITEM, prints the settings whose meaning the library knows, one \"key: value\"\n"
       "a line: state (the connection state, 1 once connected), locked (1 while the\n"
       "controller is locked), data-port and probe-port (the ports of the two data channels)\n"
       "and status (the controller status, empty when the controller reports none).\n"
       "With ITEM, prints that setting's value alone; SUBINDEX defaults to 0. Which items\n"
       "exist is the controller's business (the simulator: 0 model, 1 firmware version,\n"
       "2 serial number, 4 number of axes).",
       {"kroctl info", "kroctl info 13"}, {}, 0, 2, Info},
      {"set", "ITEM VALUE", "write a controller setting",
       "Writes VALUE as setting ITEM. Prints nothing on success.",
       {"kroctl set 12 1"}, {}, 2, 2, Set},
      {"motion get", "GROUP INDEX [SIZE]", "read a block of motion data",
       "Reads motion data block (GROUP, INDEX) and prints its bytes as hexadecimal digits:\n"
       "all of them, or the first SIZE. A block of fewer than SIZE bytes is a failure that\n"
       "says how many it holds.",
       {"kroctl motion get 1 0", "kroctl motion get 1 0 16"}, {}, 2, 3, MotionGet},
      {"motion set", "GROUP INDEX HEX", "write a block of motion data",
       "Writes the bytes given as hexadecimal digits (two a byte) as motion data block\n"
       "(GROUP, INDEX). Prints nothing on success.",
       {"kroctl motion set 1 0 00ff10"}, {}, 3, 3, MotionSet},
      {"ping", "", "check that the controller answers",
       "Connects and probes the controller on its liveness channel; prints \"alive\".",
       {"kroctl ping"}, {}, 0, 0, Ping},
  };
}

}  // namespace kro::cli
