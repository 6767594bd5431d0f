#include "streaming.h"

#include <chrono>
#include <set>

#include "buffers.h"
#include "kro.h"

namespace kro::cli {

namespace {

// How often the loop looks up from waiting, for an interrupt, the deadline or a link that
// went down; reports themselves wake it at once.
constexpr auto kLookUp = std::chrono::milliseconds(100);

bool LinkUp(KRO_Link* link) {
  const SizedValue state = ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetCtrInfoSized(link, KRO_ITEM_CONNECTION_STATE, 0, buffer, capacity, length);
  });
  return state.code == KRO_OK && state.value == "1";
}

// The library also gathers each task's output for KRO_GetPrgInfo kind 2 until it is read;
// kroctl has it from the events already, so it is read and dropped, lest it pile up.
void DropGatheredOutput(KRO_Link* link, const std::string& task) {
  ReadSized([&](char* buffer, std::uint32_t capacity, std::uint32_t* length) {
    return KRO_LinkGetPrgInfoSized(link, task.c_str(), KRO_PRGINFO_MESSAGES, buffer, capacity, length);
  });
}

}  // namespace

bool Stream(Context& ctx, std::optional<double> limitSeconds, const std::function<bool(const Event&)>& sink,
            const std::string& interrupted) {
  InstallInterruptHandler();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limitSeconds)
    deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::min(*limitSeconds, 1e9)));
  for (;;) {
    auto wait = kLookUp;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
    }
    const std::vector<Event> events = ctx.events().take(wait);
    std::set<std::string> spoke;
    for (const Event& event : events) {
      if (event.kind == Event::Kind::Message) spoke.insert(event.task);
      if (!sink(event)) return true;
    }
    for (const auto& task : spoke) DropGatheredOutput(ctx.link(), task);
    if (Interrupted()) throw Interruption(interrupted);
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    if (events.empty() && !LinkUp(ctx.link()))
      throw Failure(std::string(ctx.command().name) + ": the link closed", KRO_E_NOT_CONNECTED, ctx.lastWord());
  }
}

Json EventJson(const Event& event) {
  switch (event.kind) {
    case Event::Kind::Message:
      return Json::Object({{"event", "message"}, {"task", event.task}, {"text", event.text}});
    case Event::Kind::State:
      return Json::Object({{"event", "state"}, {"task", event.task}, {"state", NumberOrText(event.text)}});
    case Event::Kind::Status:
      return Json::Object({{"event", "status"}, {"status", event.text}});
    case Event::Kind::Error: {
      const auto code = ParseErrorCode(event.code);
      return Json::Object({{"event", "error"}, {"code", code ? Json(*code) : Json(event.code)}, {"text", event.text}});
    }
  }
  return Json();
}

}  // namespace kro::cli
