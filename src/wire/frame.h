// Frames: every message on every channel is 8 upper-case hexadecimal digits of payload length
// followed by the payload. These helpers are pure, so the simulator and the tests use them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The same into `out`, whose capacity is used as it is: a payload that fits is read straight
// into it, a longer one grows it as ReadGrowing does.
template <typename Source>
void ReadMessageInto(Source& source, std::string& out) {
  char header[kFrameHeaderSize];
  source.readInto(kFrameHeaderSize, header);
  const std::uint32_t length = FrameLength(std::string_view(header, kFrameHeaderSize));
  out.clear();
  if (IsEmptyFrameLength(length)) return;
  if (length <= out.capacity()) {
    out.resize(length);
    source.readInto(length, out.data());
    return;
  }
  ReadGrowing(source, length, out);
}

// Frames read through a buffer: each read of `source` takes whatever it has (readSome(max,
// char*), at least one byte, throwing where readInto would), and every whole frame in the
// buffer is handed out without another read, so a stream of small frames costs a read per
// bufferful rather than two per frame. A frame that cannot fit the buffer is read into a text
// of its own by ReadGrowing, with the same bound on what a claimed length costs. The bytes it
// hands out, frames and raw bytes alike, are those ReadMessage and readInto would read from
// the source directly, in the same order.
template <typename Source>
class BufferedFrames {
 public:
  explicit BufferedFrames(Source& source, std::size_t capacity = 16 * 1024)
      : source_(source), capacity_(std::max(capacity, kFrameHeaderSize)), buffer_(new char[capacity_]) {}

  // The next frame's payload, empty for an empty message. The view holds until the next call
  // of `next`: reading raw bytes meanwhile (readInto) leaves it alone.
  std::string_view next() {
    if (large_.capacity() != 0) std::string().swap(large_);  // a frame too large for the buffer is not kept
    while (buffered() < kFrameHeaderSize) fill();
    const std::uint32_t length = FrameLength(std::string_view(buffer_.get() + begin_, kFrameHeaderSize));
    begin_ += kFrameHeaderSize;
    if (IsEmptyFrameLength(length)) return {};
    if (length > capacity_ - kFrameHeaderSize) {
      ReadGrowing(*this, length, large_);
      return large_;
    }
    // The header stays counted as taken: the room it held is given back by the next move to
    // the front, which `fill` makes when the frame would not fit behind it.
    while (buffered() < length) fill(length);
    const std::string_view payload(buffer_.get() + begin_, length);
    begin_ += length;
    return payload;
  }

  // Exactly `n` raw bytes (content that follows a frame without one of its own): those already
  // buffered first, the rest straight from the source. Never writes into the buffer.
  void readInto(std::size_t n, char* into) {
    const std::size_t have = std::min(n, buffered());
    if (have != 0) std::memcpy(into, buffer_.get() + begin_, have);
    begin_ += have;
    if (n > have) source_.readInto(n - have, into + have);
  }

  std::size_t buffered() const { return end_ - begin_; }

 private:
  // Reads what the source has into the room behind the buffered bytes, which are moved to the
  // front first when `needed` of them would not fit where they are.
  void fill(std::size_t needed = kFrameHeaderSize) {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (begin_ + needed > capacity_) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    end_ += source_.readSome(capacity_ - end_, buffer_.get() + end_);
  }

  Source& source_;
  const std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // not cleared: only bytes read are ever looked at
  std::size_t begin_ = 0;           // the first byte not yet handed out
  std::size_t end_ = 0;             // one past the last byte read
  std::string large_;
};

}  // namespace kro
