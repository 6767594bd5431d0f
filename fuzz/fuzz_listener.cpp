// What the listener does with a stream of messages on data channel 1, the raw bytes of pushed
// files included (stored under a temporary directory of the fuzzer's own).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "byte_source.h"
#include "wire/frame.h"
#include "link/listener.h"
#include "transfer/pushed_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pushed files are stored for real, under a directory of the fuzzer's own.
  static kro::LinkState link(kro::PushedFileStorage());
  static const int ready = [] {
    char directory[] = "/tmp/kro-fuzz-uploads-XXXXXX";
    if (mkdtemp(directory) == nullptr) std::abort();
    link.withStatus([&](kro::StatusState& status) { status.uploadDirectory = directory; });
    return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
  }();
  (void)ready;
  ByteSource source{data, size};
  const kro::RawReader read = [&source](std::size_t n, char* into) { source.readInto(n, into); };
  try {
    for (;;) {
      const std::string payload = kro::ReadMessage(source);
      if (!payload.empty() && !kro::HandleListenerMessage(link, payload, read)) break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
