#include "buffers.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace kro::cli {

namespace {

// Room for the largest value any frame can carry (its length is a 32-bit number).
constexpr std::uint64_t kLargestValue = 0xFFFFFFFFull;

struct Buffer {
  char* data = nullptr;
  std::size_t size = 0;
};

Buffer Reserve() {
#if (defined(__unix__) || defined(__APPLE__)) && UINTPTR_MAX > 0xFFFFFFFFu
  // Reserved, not committed: only the pages a value is written into ever take memory.
  const std::size_t size = static_cast<std::size_t>(kLargestValue);
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data != MAP_FAILED) return {static_cast<char*>(data), size};
#endif
  // Where address space is short (32-bit) or cannot be reserved this way, a value longer
  // than this buffer would overrun it: such platforms take the library's limits on trust.
  constexpr std::size_t kFallback = 64u * 1024u * 1024u;
  return {new char[kFallback], kFallback};
}

const Buffer& Shared() {
  static const Buffer buffer = Reserve();
  return buffer;
}

}  // namespace

std::size_t TextCapacity() { return Shared().size; }

char* TextBuffer() { return Shared().data; }

std::string TextOf(std::uint32_t length) {
  return std::string(TextBuffer(), std::min<std::size_t>(length, TextCapacity()));
}

}  // namespace kro::cli
