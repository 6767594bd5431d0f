// Names of pushed files: whatever name the controller sends, a name we accept never leads
// outside the upload directory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/local_files.h"
#include "transfer/pushed_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (!kro::IsStorableName(name)) return 0;
  const std::filesystem::path base("/upload/dir");
  const std::filesystem::path joined = std::filesystem::path(kro::JoinPath(base.string(), name)).lexically_normal();
  const std::string text = joined.string();
  // Lexically the joined path must still start with the base and name something below it.
  if (text.compare(0, base.string().size() + 1, base.string() + "/") != 0) __builtin_trap();
  if (text.size() <= base.string().size() + 1) __builtin_trap();
  return 0;
}
