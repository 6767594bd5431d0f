// Frames: every message on every channel is 8 upper-case hexadecimal digits of payload length
// followed by the payload. These helpers are pure, so the simulator and the tests use them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/hex.h"

namespace kro {

constexpr std::size_t kFrameHeaderSize = 8;

// Header and payload in one buffer.
std::string Frame(std::string_view payload);

// The payload length a header announces; 0 and 0xFFFFFFFF (a header holding a character that
// is not a hexadecimal digit) both mean a message without payload.
inline std::uint32_t FrameLength(std::string_view header) { return ParseHex(header); }
inline bool IsEmptyFrameLength(std::uint32_t length) { return length == 0 || length == 0xFFFFFFFFu; }

// Gives `text` room for exactly `capacity` bytes. A string asked to reserve may take more
// than it is asked for (up to twice what it has), so a text that must not grow past a
// given size is moved into a fresh one of that size instead.
inline void GrowTo(std::string& text, std::size_t capacity) {
  if (text.empty()) {
    text.reserve(capacity);
    return;
  }
  std::string grown;
  grown.reserve(capacity);
  grown.append(text);
  text.swap(grown);
}

// Reads exactly `length` bytes from `source` (anything with readInto(n, char*)) and appends
// them to `out`. A length is the peer's claim, not a fact: the text grows as bytes arrive,
// each time to at most twice what it holds and never past the length, so a hostile length
// costs no more memory than the bytes actually sent, and a frame of any size costs at most
// twice its size while it is read and its own size once it is in.
template <typename Source>
void ReadGrowing(Source& source, std::uint64_t length, std::string& out) {
  constexpr std::size_t kFirstPiece = 64 * 1024;
  std::uint64_t remaining = length;
  while (remaining > 0) {
    // The next piece: what remains, but at most what is already in (or a first piece).
    const std::size_t step = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, std::max(kFirstPiece, out.size())));
    if (out.capacity() - out.size() < step) GrowTo(out, out.size() + step);
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, out.capacity() - out.size()));
    const std::size_t at = out.size();
    out.resize(at + piece);
    source.readInto(piece, out.data() + at);
    remaining -= piece;
  }
}

// Reads one frame from `source` and returns its payload (empty for an empty message).
template <typename Source>
std::string ReadMessage(Source& source) {
  char header[kFrameHeaderSize];
  source.readInto(kFrameHeaderSize, header);
  const std::uint32_t length = FrameLength(std::string_view(header, kFrameHeaderSize));
  std::string payload;
  if (!IsEmptyFrameLength(length)) ReadGrowing(source, length, payload);
  return payload;
}

}  // namespace kro
