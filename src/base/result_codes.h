// The library's result codes: one table, from which the texts of KRO_GetResultText come.
#pragma once

#include <cstdint>
#include <string>

#include "kro.h"

namespace kro {

using Result = std::uint32_t;

struct ResultCodeInfo {
  Result code;
  const char* name;  // the constant's name in kro.h
  const char* text;  // short English text
};

// Every code of the library, in numeric order.
const ResultCodeInfo* ResultCodeTable(std::size_t* count);

// The text for `code`: the table's text, or for a code the library does not know (a code the
// controller reported) "controller code 0x" and the code in eight hexadecimal digits.
std::string ResultText(Result code);

}  // namespace kro
