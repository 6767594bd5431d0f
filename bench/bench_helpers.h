// Helpers the benchmarks share: the bytes and peak memory counters, program sources of a
// given size, and the rounds that time the library beside its baselines.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kro::bench {

// The bytes processed over all iterations, and the process's peak memory so far.
void ReportBytesAndPeakMemory(benchmark::State& state, std::uint64_t bytesPerIteration);

// `text` cut or padded with spaces to `size` bytes, ending in a line break.
void FitLines(std::string& text, std::size_t size);

// A program source of exactly `size` bytes: lines of motion commands, never a "|".
std::string SourceText(std::mt19937_64& rng, int program, std::size_t size);

// The figures of a benchmark that does the library's work and its baselines' in turn, one
// round per iteration, so that whatever else the machine does meanwhile falls on all of them
// alike and their ratio holds. Each figure's median over the rounds is what counts.
class Rounds {
 public:
  // Runs `work` as a part of figure `name` in this round; the seconds it took. A figure timed
  // several times in one round adds up.
  template <typename Work>
  double time(const std::string& name, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    current_[name] += seconds;
    return seconds;
  }
  // Ends the round: its figures join the samples. The seconds of figure `name` in it.
  double end(const std::string& name);

  // The median of figure `name` over the rounds, in seconds.
  double median(const std::string& name) const;
  // Each figure's median as the counter NAME_ms (NAME_us when `micro`).
  void report(benchmark::State& state, bool micro = false) const;

 private:
  std::map<std::string, double> current_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace kro::bench
