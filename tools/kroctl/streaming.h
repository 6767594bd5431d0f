// The loop of the commands that stream what the controller reports (watch, run --follow):
// reports are taken as the library's listener hands them over, in arrival order, with no
// polling of the controller.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "command.h"
#include "events.h"

namespace kro::cli {

// Hands each report to `sink` until it returns false (true is returned), or `limitSeconds`
// pass (false is returned). Throws Interruption with `interrupted` as its message on Ctrl-C or
// SIGTERM, and Failure when the link goes down, with the controller's last word when it said
// why. Call Events::startStreaming() before whatever causes the first report to be awaited.
bool Stream(Context& ctx, std::optional<double> limitSeconds, const std::function<bool(const Event&)>& sink,
            const std::string& interrupted);

// The report as one JSON object: {"event":"message","task":...,"text":...}, "state" (the
// state a number when it is one), "status", "error" (the code a number).
Json EventJson(const Event& event);

}  // namespace kro::cli
