// A progress bar on standard error. On a terminal it redraws one line in place; elsewhere (a
// log, a pipe) it writes a new line at each tenth of the way, so logs stay short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kro::cli {

class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, std::string label, std::uint64_t total);
  void update(std::uint64_t done);
  // Draws the final state and ends the line.
  void finish(std::uint64_t done);

  // The bar's text for `done` of `total`: "[#####.....]  50%  512/1024 bytes".
  static std::string Render(std::uint64_t done, std::uint64_t total, int width);

 private:
  std::FILE* stream_;
  std::string label_;
  std::uint64_t total_;
  bool terminal_;
  int lastTenth_ = -1;
  std::uint64_t lastDone_ = static_cast<std::uint64_t>(-1);
};

}  // namespace kro::cli
