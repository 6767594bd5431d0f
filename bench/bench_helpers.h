// Helpers the benchmarks share: the bytes and peak memory counters, and program sources of a
// given size.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace kro::bench {

// The bytes processed over all iterations, and the process's peak memory so far.
void ReportBytesAndPeakMemory(benchmark::State& state, std::uint64_t bytesPerIteration);

// `text` cut or padded with spaces to `size` bytes, ending in a line break.
void FitLines(std::string& text, std::size_t size);

// A program source of exactly `size` bytes: lines of motion commands, never a "|".
std::string SourceText(std::mt19937_64& rng, int program, std::size_t size);

}  // namespace kro::bench
