/*
 * Turns timings and memory use into benchmark counters and generates the text to work on. Rounds
 * gathers the running round's seconds in one map; end() moves them to a sample list per figure,
 * and the medians and the report read only those lists, so a round counts once it has ended.
 */
#include "bench_helpers.h"

#include <sys/resource.h>

#include <algorithm>

namespace kro::bench {

void ReportBytesAndPeakMemory(benchmark::State& state, std::uint64_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytesPerIteration));
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 2048 reads as 2 MiB.
  state.counters["maxrss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // the process so far
}

void FitLines(std::string& text, std::size_t size) {
  // Leaves the last byte for the line break; `size` must be at least 1, as 0 - 1 wraps round.
  text.resize(size - 1, ' ');
  text.push_back('\n');
}

std::string SourceText(std::mt19937_64& rng, int program, std::size_t size) {
  std::string text = "' Main" + std::to_string(program) + ".bas\n";
  std::uniform_int_distribution<int> pick(0, 6);
  std::uniform_int_distribution<int> number(0, 9999);
  // Runs past `size`, so FitLines may cut the last command short.
  while (text.size() < size) {
    const std::string a = std::to_string(number(rng));
    const std::string b = std::to_string(number(rng));
    switch (pick(rng)) {
      case 0: text += "BASE(" + a + ")\n"; break;
      case 1: text += "MOVE(" + a + "," + b + ")\n"; break;
      case 2: text += "SPEED = " + a + "\n"; break;
      case 3: text += "DELAY " + a + "\n"; break;
      case 4: text += "IF IN(" + a + ") = ON THEN OP(" + b + ", ON)\n"; break;
      case 5: text += "WAIT IDLE\n"; break;
      default: text += "v" + a + " = v" + b + " + 1\n"; break;
    }
  }
  FitLines(text, size);
  return text;
}

double Rounds::end(const std::string& name) {
  // A name not timed this round is inserted as 0, and that 0 joins its samples.
  const double seconds = current_[name];
  for (const auto& [figure, value] : current_) samples_[figure].push_back(value);
  current_.clear();
  return seconds;
}

double Rounds::median(const std::string& name) const {
  const auto found = samples_.find(name);
  if (found == samples_.end() || found->second.empty()) return 0;
  // A copy, because nth_element reorders what it works on.
  std::vector<double> values = found->second;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  // Everything before `middle` is no larger, so its maximum is the lower middle value: 4, 1, 3, 2
  // gives (3 + 2) / 2 = 2.5.
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

void Rounds::report(benchmark::State& state, bool micro) const {
  for (const auto& [figure, values] : samples_) {
    state.counters[figure + (micro ? "_us" : "_ms")] = median(figure) * (micro ? 1e6 : 1e3);
  }
}

}  // namespace kro::bench
