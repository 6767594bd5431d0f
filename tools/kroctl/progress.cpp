/*
 * Turns byte counts into a text bar and decides when to draw it. update() drops repeated counts,
 * then redraws in place on a terminal or, elsewhere, prints only when the tenth changes. finish()
 * goes through update() and then ends the terminal line.
 */
#include "progress.h"

#include <algorithm>

#include "output.h"

namespace kro::cli {

namespace {
constexpr int kWidth = 30;

unsigned Percent(std::uint64_t done, std::uint64_t total) {
  // An empty transfer counts as complete, which also avoids a division by zero.
  if (total == 0) return 100;
  return static_cast<unsigned>(std::min<std::uint64_t>(done, total) * 100 / total);
}
}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, std::string label, std::uint64_t total)
    : stream_(stream), label_(std::move(label)), total_(total), terminal_(IsTerminal(stream)) {}

std::string ProgressBar::Render(std::uint64_t done, std::uint64_t total, int width) {
  const unsigned percent = Percent(done, total);
  // Both divisions round down: 512 of 1024 bytes is 50%, which fills 15 of 30 places, and the last
  // place fills only at 100%.
  const int filled = static_cast<int>(percent) * width / 100;
  std::string text = "[";
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(width - filled), '.');
  text += "] ";
  const std::string digits = std::to_string(percent);
  // Pads the number to three places, so the text after it does not shift between 7%, 57% and 100%.
  text.append(3 - std::min<std::size_t>(3, digits.size()), ' ');
  text += digits + "%  " + std::to_string(done) + "/" + std::to_string(total) + " bytes";
  return text;
}

void ProgressBar::update(std::uint64_t done) {
  if (done == lastDone_) return;
  lastDone_ = done;
  const std::string bar = label_ + " " + Render(done, total_, kWidth);
  if (terminal_) {
    std::fprintf(stream_, "\r%s", bar.c_str());
  } else {
    const int tenth = static_cast<int>(Percent(done, total_) / 10);
    // 50% to 59% all give tenth 5, so only the first of them prints. The start value -1 lets tenth
    // 0 print as well.
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    std::fprintf(stream_, "%s\n", bar.c_str());
  }
  std::fflush(stream_);
}

void ProgressBar::finish(std::uint64_t done) {
  update(done);
  if (terminal_) std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace kro::cli
