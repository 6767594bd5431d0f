// The simulator compiles whatever program a client downloads, and every free command text a
// client sends: neither may bring it down.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "basic_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto program = kro::sim::Compile(text);
  if (program.program == nullptr && program.error.message.empty()) __builtin_trap();  // a refusal says why
  const auto statement = kro::sim::CompileStatement(text);
  if (statement.op == nullptr && statement.error.empty()) __builtin_trap();
  return 0;
}
