// Controller data: globals get|set, axes, cmd, vars.
#include <cstring>
#include <string>
#include <vector>

#include "buffers.h"
#include "command.h"
#include "kro.h"

namespace kro::cli {

namespace {

// Types 0, 1, 4 and 5 travel as doubles, 2 and 3 as bytes (see kro.h); the library converts
// no other type, so kroctl refuses them rather than print nothing.
bool IsByteType(std::uint32_t type) { return type == 2 || type == 3; }

// The bounds 0 and 5 go to ParseInteger, so the cast to unsigned has no negative number to wrap.
// Both globals commands call this before they connect, so TYPE is examined without a controller.
std::uint32_t TypeArgument(const std::string& text) {
  return static_cast<std::uint32_t>(ParseInteger(text, "TYPE", 0, 5));
}

// Parses its three arguments, connects, fetches the whole range in one call, then decodes the raw
// bytes into `lines` for text output and `values` for JSON. Both are filled in the same loop pass,
// so they hold the same numbers in the same order.
void GlobalsGet(Context& ctx) {
  const auto& args = ctx.args();
  const std::uint32_t type = TypeArgument(args.at(0));
  const std::int32_t start = ParseInt32(args.at(1), "START");
  // The ceiling of 100000 also keeps the byte size computed below within 32 bits: 100000 doubles
  // are 800000 bytes.
  const auto count = static_cast<std::uint32_t>(ParseInteger(args.at(2), "COUNT", 1, 100000));
  ctx.connect();
  Json values = Json::Array({});
  std::vector<std::string> lines;
  // The values are read as bytes: `count` of them for the byte types, `count` doubles else.
  const SizedValue read = ReadSized(
      [&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
        return KRO_LinkCtrlGetGlobalVarsSized(ctx.link(), type, start, count, buffer, capacity, length);
      },
      IsByteType(type) ? count : count * static_cast<std::uint32_t>(sizeof(double)));
  // The decoding below takes the bytes at face value, so the call's code has to be checked first.
  ctx.check(read.code);
  if (IsByteType(type)) {
    // Plain char may be signed, depending on the platform. Copying into unsigned char gives 0 to
    // 255 everywhere, and the sign is then applied for type 3 alone.
    const std::vector<unsigned char> bytes(read.value.begin(), read.value.end());
    // The controller keeps type 2 as unsigned bytes and type 3 as signed ones.
    for (const unsigned char b : bytes) {
      // The byte 0xFB shows the difference: type 2 yields 251, while type 3 goes through signed
      // char and yields -5.
      const int value = type == 3 ? static_cast<int>(static_cast<signed char>(b)) : static_cast<int>(b);
      lines.push_back(std::to_string(value));
      values.push(value);
    }
  } else {
    // The element count comes from the size of the answer, not from COUNT: 32 bytes make 4
    // doubles.
    std::vector<double> numbers(read.value.size() / sizeof(double));
    // The bytes are copied rather than read through a cast pointer, because the string's storage
    // need not be aligned for double.
    std::memcpy(numbers.data(), read.value.data(), numbers.size() * sizeof(double));
    for (const double d : numbers) {
      lines.push_back(FormatDouble(d));
      values.push(d);
    }
  }
  if (ctx.json()) {
    ctx.out().object(Json::Object({{"type", type}, {"start", start}, {"values", values}}));
  } else {
    for (const auto& line : lines) ctx.out().line(line);
  }
}

// Every VALUE is parsed before the connection is made, so a word that does not parse stops the
// command before anything is written. Success is silent unless JSON is asked for.
void GlobalsSet(Context& ctx) {
  const auto& args = ctx.args();
  const std::uint32_t type = TypeArgument(args.at(0));
  const std::uint32_t start = ParseUInt32(args.at(1), "START");
  // TYPE and START are not values, hence the 2: `globals set 0 0 1.5 2 -3` has five arguments and
  // writes three variables.
  const auto count = static_cast<std::uint32_t>(args.count() - 2);
  std::vector<double> numbers;
  std::vector<unsigned char> bytes;
  for (std::size_t i = 2; i < args.count(); ++i) {
    // TYPE is the same for the whole call, so just one of the two vectors fills. A byte may be
    // given signed or unsigned: -3 and 253 are stored as the same byte.
    if (IsByteType(type))
      bytes.push_back(static_cast<unsigned char>(ParseInteger(args.at(i), "VALUE", -128, 255)));
    else
      numbers.push_back(ParseDouble(args.at(i), "VALUE"));
  }
  ctx.connect();
  // The two pointers have no common type, so one arm is cast to const void* and the other converts
  // to it. The vectors must stay unchanged until the call returns.
  const void* values = IsByteType(type) ? static_cast<const void*>(bytes.data()) : numbers.data();
  ctx.check(KRO_LinkCtrlSetGlobalVars(ctx.link(), type, start, count, values));
  if (ctx.json()) ctx.out().object(Json::Object({{"type", type}, {"start", start}, {"count", count}}));
}

// Reads all axes in one call over three parallel arrays: index i is the axis number in `axes` and
// its two values in `first` and `second`. Output follows the order given, and a repeated axis is
// listed again.
void Axes(Context& ctx) {
  const auto& args = ctx.args();
  std::vector<std::uint32_t> axes;
  for (const auto& word : args.positional()) axes.push_back(ParseUInt32(word, "AXIS"));
  const auto count = static_cast<std::uint32_t>(axes.size());
  // The library writes through bare pointers, so both vectors need their full length before the
  // call.
  std::vector<double> first(count), second(count);
  ctx.connect();
  ctx.check(KRO_LinkGetAxesPosInfo(ctx.link(), axes.data(), first.data(), second.data(), count));
  if (ctx.json()) {
    Json list = Json::Array({});
    for (std::uint32_t i = 0; i < count; ++i)
      list.push(Json::Object({{"axis", axes[i]}, {"first", first[i]}, {"second", second[i]}}));
    ctx.out().object(Json::Object({{"axes", list}}));
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    ctx.out().line(std::to_string(axes[i]) + " " + FormatDouble(first[i]) + " " + FormatDouble(second[i]));
}

void FreeCommand(Context& ctx) {
  std::string text;
  for (const auto& word : ctx.args().positional()) {
    // The space goes in front of each word once there is text, so none trails at the end. Spaces
    // inside a quoted word are kept as typed.
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  ctx.connect();
  const SizedValue answer = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkCommandSized(ctx.link(), text.c_str(), buffer, capacity, length);
  });
  ctx.check(answer.code);
  const std::string& reply = answer.value;
  if (ctx.json())
    ctx.out().object(Json::Object({{"command", text}, {"reply", reply}}));
  else
    ctx.out().line(reply);
}

// Variable descriptors are records of 156 bytes whose layout the host and the controller
// share. This controller reads the variable's reference as a NUL-terminated text in the first
// 148 bytes and writes its status code for each at byte offset 148; its data answer holds one
// value for each descriptor, separated by ";".
constexpr std::size_t kDescriptorSize = 156;
// This size includes the closing NUL, so the longest reference is 147 characters.
constexpr std::size_t kReferenceSize = 148;
// The status starts right behind the reference and takes four bytes, offsets 148 to 151 of the
// record.
constexpr std::size_t kStatusOffset = 148;

// Assembles the status byte by byte, so the result does not depend on the host's byte order or on
// alignment. The caller must keep `index` below the number of descriptors; for index 2 the status
// starts at 2 * 156 + 148 = 460.
std::uint32_t StatusOf(const std::vector<char>& descriptors, std::size_t index) {
  const auto* at = reinterpret_cast<const unsigned char*>(descriptors.data() + index * kDescriptorSize + kStatusOffset);
  std::uint32_t status = 0;  // little-endian
  // Starts with the highest byte and shifts it up as the lower ones follow: the bytes 05 01 00 00
  // give 0x105, which is 261. Unsigned bytes keep a value above 127 from being sign-extended into
  // the others.
  for (int i = 3; i >= 0; --i) status = (status << 8) | at[i];
  return status;
}

// Returns one piece more than there are separators and keeps empty ones, so positions still match
// the references: "1;;3" gives "1", "" and "3", and an empty text gives one empty piece.
std::vector<std::string> SplitValues(const std::string& data) {
  std::vector<std::string> values;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = data.find(';', from);
    values.push_back(data.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return values;
    // After a trailing ";" this equals the text's length. find then finds nothing and substr
    // returns an empty last piece instead of throwing.
    from = end + 1;
  }
}

// The descriptor array carries data both ways: references are written into it before the call, and
// the statuses are read back from it afterwards. The values themselves arrive separately, in the
// answer text.
void Variables(Context& ctx) {
  const auto& references = ctx.args().positional();
  const std::size_t count = references.size();
  // The zero fill supplies the NUL behind each reference, since the copy below brings none.
  std::vector<char> descriptors(count * kDescriptorSize, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& reference = references[i];
    // A reference of 148 characters would leave no room for its NUL, and a NUL inside one would
    // end it early on the controller's side.
    if (reference.empty() || reference.size() >= kReferenceSize || reference.find('\0') != std::string::npos)
      throw UsageError("a REFERENCE must hold 1 to " + std::to_string(kReferenceSize - 1) + " characters");
    std::memcpy(descriptors.data() + i * kDescriptorSize, reference.data(), reference.size());
  }
  ctx.connect();
  const SizedValue data = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetVariablesSized(ctx.link(), descriptors.data(), static_cast<std::uint32_t>(count), buffer,
                                     capacity, length);
  });
  ctx.check(data.code);
  std::vector<std::string> values = SplitValues(data.value);
  // Value and reference are matched by position alone, so a differing count would print values
  // under the wrong names. Three references answered by "1;2" stop here.
  if (values.size() != count) throw ToolError("vars: the controller answered " + std::to_string(values.size()) +
                                              " values for " + std::to_string(count) + " references");
  // Each reference the controller could not read is named on standard error, with the reason
  // the controller gave for it (a LastError that begins with the reference); the values of the
  // others are printed as usual, so no line stands empty.
  Json list = Json::Array({});
  std::size_t failures = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t status = StatusOf(descriptors, i);
    // A call that succeeded as a whole can still hold failed references, so each one's own status
    // decides whether its value is used.
    if (status != KRO_OK) {
      ++failures;
      const std::string why = ctx.partReason(status, references[i] + ": ");
      if (ctx.json())
        list.push(Json::Object({{"reference", references[i]}, {"status", status}, {"error", why}}));
      ctx.report(status, references[i], why);
      continue;
    }
    if (ctx.json())
      list.push(Json::Object({{"reference", references[i]}, {"status", status}, {"value", NumberOrText(values[i])}}));
    else
      ctx.out().line(values[i]);
  }
  // The JSON object is printed before the throw below, so the values that were read reach the user
  // even when others failed.
  if (ctx.json()) ctx.out().object(Json::Object({{"variables", list}}));
  // Each failure has been named by ctx.report in the loop. This exception makes the command fail
  // without a further message of its own.
  if (failures > 0) throw AlreadyReported();
}

}  // namespace

// The two numbers before each handler are the fewest and the most arguments. The handlers index
// their arguments on the strength of them: GlobalsGet uses at(0) to at(2) because exactly three
// are required.
std::vector<Command> DataCommands() {
  return {
      {"globals get", "TYPE START COUNT", "read global variables",
       "Prints COUNT global variables of TYPE from number START, one value a line. Types 0,\n"
       "1, 4 and 5 hold floating-point numbers, types 2 and 3 bytes: type 2 printed 0 to 255,\n"
       "type 3 -128 to 127. Type 0 holds the VR variables that programs use.",
       {"kroctl globals get 0 0 4"}, {}, 3, 3, GlobalsGet},
      {"globals set", "TYPE START VALUE...", "write global variables",
       "Writes the VALUEs to consecutive global variables of TYPE from number START. Bytes\n"
       "(types 2 and 3) take -128 to 255. Prints nothing on success.",
       {"kroctl globals set 0 0 1.5 2 -3"}, {}, 3, kUnlimited, GlobalsSet},
      {"axes", "AXIS...", "read axis positions",
       "Prints, for each AXIS, one line: the axis number and the two position values the\n"
       "controller reports for it.",
       {"kroctl axes 0 1 2"}, {}, 1, kUnlimited, Axes},
      {"cmd", "TEXT...", "send a free command text",
       "Sends the words of TEXT, joined by single spaces, as a free command and prints the\n"
       "controller's answer. TEXT must not hold \"|\".",
       {"kroctl cmd '?VR(0)*2'", "kroctl cmd VERSION"}, {}, 1, kUnlimited, FreeCommand},
      {"vars", "REFERENCE...", "read variables by reference",
       "Reads the variables named by each REFERENCE and prints their values, one a line, in\n"
       "the order given. A reference is an expression over the globals and the axes, such as\n"
       "VR(3) or DPOS(0), or PROGRAM:VARIABLE for a variable of a program's task. Each\n"
       "reference the controller cannot read is named on standard error with its code and\n"
       "the controller's reason, and makes the exit status 1; the others print as usual.",
       {"kroctl vars 'VR(0)' 'DPOS(0)' demo:total"}, {}, 1, 4096, Variables},
  };
}

}  // namespace kro::cli
