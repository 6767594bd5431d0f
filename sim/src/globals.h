// The controller's global variables: one table per variable type. Types 0, 1, 4 and 5 hold
// doubles, types 2 and 3 bytes (2 read back unsigned, 3 signed). Type 0 is the VR table that
// programs read and write. Each table has kSize entries, numbered from 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result_codes.h"

namespace kro::sim {

class Globals {
 public:
  static constexpr int kSize = 1024;
  static constexpr int kTypes = 6;
  static constexpr int kVrType = 0;

  Globals();

  static bool isByteType(int type) { return type == 2 || type == 3; }

  // The values of a run as texts, one per variable. kBadArgument for an unknown type or a run
  // that leaves the table.
  Code read(std::int64_t type, std::int64_t start, std::int64_t count, std::vector<std::string>& texts) const;
  // Writes a run from texts; nothing is written unless every text converts (doubles as
  // numbers, bytes as integers from -128 to 255, kept as their low 8 bits).
  Code write(std::int64_t type, std::int64_t start, const std::vector<std::string_view>& texts);

  bool validVr(std::int64_t index) const { return index >= 0 && index < kSize; }
  double vr(std::int64_t index) const { return doubles_[kVrType][static_cast<std::size_t>(index)]; }
  void setVr(std::int64_t index, double value) { doubles_[kVrType][static_cast<std::size_t>(index)] = value; }

  // The present values become the initial ones; restoreInitial() puts them back.
  void saveInitial();
  void restoreInitial();

 private:
  static bool validRun(std::int64_t type, std::int64_t start, std::int64_t count);

  // Indexed by type; the unused entries of each array stay empty.
  std::array<std::vector<double>, kTypes> doubles_;
  std::array<std::vector<std::uint8_t>, kTypes> bytes_;
  std::array<std::vector<double>, kTypes> initialDoubles_;
  std::array<std::vector<std::uint8_t>, kTypes> initialBytes_;
};

}  // namespace kro::sim
