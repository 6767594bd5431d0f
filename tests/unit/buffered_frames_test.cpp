// Frames read through a buffer must come out exactly as ReadMessage reads them from the stream
// itself, however the stream is cut into reads, with raw bytes between frames taken in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "wire/frame.h"

namespace kro {
namespace {

// A stream handed out in reads of at most `chunk` bytes, or cut once at `cut` (the first read
// ends there); counts the reads.
struct ChoppedSource {
  std::string bytes;
  std::size_t chunk = SIZE_MAX;
  std::size_t cut = SIZE_MAX;
  std::size_t at = 0;
  int reads = 0;

  std::size_t readSome(std::size_t max, char* into) {
    if (max == 0) throw std::logic_error("a read of nothing");
    if (at == bytes.size()) throw std::runtime_error("end of stream");
    std::size_t n = std::min({max, chunk, bytes.size() - at});
    if (at < cut) n = std::min(n, cut - at);
    bytes.copy(into, n, at);
    at += n;
    ++reads;
    return n;
  }
  void readInto(std::size_t n, char* into) {
    if (n > bytes.size() - at) throw std::runtime_error("end of stream");
    bytes.copy(into, n, at);
    at += n;
    ++reads;
  }
};

// What the stream holds, in order: a frame (its payload), or raw bytes read after the frame
// before them, as a pushed file's content follows its message.
struct Item {
  bool raw;
  std::string bytes;
};

std::string StreamOf(const std::vector<Item>& items) {
  std::string s;
  for (const Item& item : items) s += item.raw ? item.bytes : Frame(item.bytes);
  return s;
}

// Reads the items back through `frames`; empty messages come out as empty payloads.
template <typename Source>
std::vector<Item> ReadBack(BufferedFrames<Source>& frames, const std::vector<Item>& expected) {
  std::vector<Item> got;
  for (const Item& item : expected) {
    if (item.raw) {
      std::string raw(item.bytes.size(), '\0');
      frames.readInto(raw.size(), raw.data());
      got.push_back({true, raw});
    } else {
      got.push_back({false, std::string(frames.next())});
    }
  }
  return got;
}

std::string Patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

constexpr std::size_t kCapacity = 64;

// Frames smaller than the buffer, exactly filling it, one byte too large for it and far
// larger; empty messages in both spellings; raw bytes after a frame.
std::vector<Item> MixedItems() {
  return {
      {false, "TaskState|t0|1|"},
      {false, ""},
      {false, Patterned(kCapacity - kFrameHeaderSize)},
      {false, "CtrlStatus|2|"},
      {false, Patterned(kCapacity - kFrameHeaderSize + 1)},
      {false, "UploadFile|f.txt|5|"},
      {true, "ABCDE"},
      {false, Patterned(1000)},
      {true, Patterned(150)},
      {false, "LastError|7|x|"},
  };
}

TEST(BufferedFrames, ReadsEveryItemAsTheStreamHoldsItWhateverTheReadSizes) {
  const std::vector<Item> items = MixedItems();
  std::string stream = StreamOf(items);
  // The other spelling of an empty message, in place of the first one.
  const std::size_t empty = Frame(items[0].bytes).size();
  stream.replace(empty, kFrameHeaderSize, "FFFFFFFF");
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8},
                            std::size_t{9}, std::size_t{63}, std::size_t{64}, std::size_t{65}, SIZE_MAX}) {
    ChoppedSource source{stream, chunk};
    BufferedFrames<ChoppedSource> frames(source, kCapacity);
    const std::vector<Item> got = ReadBack(frames, items);
    for (std::size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(got[i].bytes, items[i].bytes) << "item " << i << ", reads of " << chunk;
    EXPECT_EQ(source.at, stream.size()) << "reads of " << chunk;
    EXPECT_EQ(frames.buffered(), 0u) << "reads of " << chunk;
  }
}

TEST(BufferedFrames, AFrameCutAtAnyByteArrivesWhole) {
  const std::vector<Item> items = {{false, "TaskMessage|t1|hello\n|"}, {false, "CtrlStatus|1|"}};
  const std::string stream = StreamOf(items);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    ChoppedSource source{stream, SIZE_MAX, cut};
    BufferedFrames<ChoppedSource> frames(source, kCapacity);
    EXPECT_EQ(frames.next(), items[0].bytes) << "cut at " << cut;
    EXPECT_EQ(frames.next(), items[1].bytes) << "cut at " << cut;
  }
}

TEST(BufferedFrames, SeveralFramesInOneReadCostOneRead) {
  std::vector<Item> items;
  for (int i = 0; i < 100; ++i) items.push_back({false, "TaskState|t" + std::to_string(i) + "|1|"});
  const std::string stream = StreamOf(items);
  ChoppedSource source{stream};
  BufferedFrames<ChoppedSource> frames(source, stream.size());
  for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(frames.next(), items[i].bytes) << i;
  EXPECT_EQ(source.reads, 1);
}

TEST(BufferedFrames, AFrameViewSurvivesTheRawBytesThatFollowIt) {
  const std::string stream = Frame("UploadFile|f|200|") + Patterned(200) + Frame("next");
  ChoppedSource source{stream, 16};
  BufferedFrames<ChoppedSource> frames(source, kCapacity);
  const std::string_view message = frames.next();
  std::string raw(200, '\0');
  frames.readInto(raw.size(), raw.data());
  EXPECT_EQ(message, "UploadFile|f|200|");
  EXPECT_EQ(raw, Patterned(200));
  EXPECT_EQ(frames.next(), "next");
}

TEST(BufferedFrames, AHostileLengthCostsOnlyTheBytesSent) {
  // Almost 4 GiB claimed, 10 bytes sent: the read fails on the missing bytes.
  ChoppedSource source{"FFFFFFFE0123456789"};
  BufferedFrames<ChoppedSource> frames(source, kCapacity);
  EXPECT_THROW(frames.next(), std::runtime_error);
}

TEST(BufferedFrames, AStreamThatEndsInsideAFrameFails) {
  const std::string stream = Frame("CtrlStatus|1|");
  for (std::size_t keep = 1; keep < stream.size(); ++keep) {
    ChoppedSource source{stream.substr(0, keep), 3};
    BufferedFrames<ChoppedSource> frames(source, kCapacity);
    EXPECT_THROW(frames.next(), std::runtime_error) << keep << " bytes";
  }
}

}  // namespace
}  // namespace kro
