// What one large frame costs in memory, however it arrives: a reply on the command channel, or
// a message on data channel 1 that the listener reads. A frame full of separators is the worst
// a peer can send, since every separator makes a field; the heap the library takes for it,
// counted by this program's own operator new, must stay within twice the frame plus a little.
// A program of its own, so that the counting allocator leaves the other tests alone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_controller.h"
#include "base/diagnostics.h"
#include "kro.h"
#include "link/link_state.h"
#include "link/listener.h"
#include "link_fixture.h"

namespace {

// Bytes the program holds on the heap now, and the most it has held since the last reset.
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, so that the unsized delete knows what it frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Take(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = inUse.fetch_add(size) + size;
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Give(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  inUse.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

// The heap's growth beyond what it held when the measure began.
class PeakMeasure {
 public:
  PeakMeasure() : base_(inUse.load()) { peak.store(base_); }
  std::size_t growth() const { return peak.load() - base_; }

 private:
  std::size_t base_;
};

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace kro::testing {
namespace {

constexpr std::size_t kFrameSize = 16 * 1024 * 1024;
// What the library may hold beside the frame: buffers and records of ordinary size, the
// other threads' small allocations meanwhile.
constexpr std::size_t kAllowance = 1024 * 1024;

// A frame of exactly kFrameSize payload bytes: `head`, then `filler` to the end.
std::string FrameOf(const std::string& head, char filler) {
  std::string payload = head;
  payload.resize(kFrameSize, filler);
  return FramedPayload(payload);
}

std::string Mib(std::size_t bytes) { return std::to_string(bytes / 1024 / 1024) + " MiB"; }

void KRO_CALL DropLine(void*, const char*, uint32_t) {}

// Set by the listener once it has handled the marker that follows the large frame.
struct Marker {
  std::mutex lock;
  std::condition_variable seen;
  bool done = false;
};
void KRO_CALL NoteMarker(void* user, uint32_t kind, const char*, const char* text, uint32_t) {
  auto* marker = static_cast<Marker*>(user);
  if (kind != KRO_EVENT_CONTROLLER_STATUS || std::string(text) != "marker") return;
  std::lock_guard<std::mutex> hold(marker->lock);
  marker->done = true;
  marker->seen.notify_all();
}

class FrameMemory : public LinkTest {
 protected:
  void SetUp() override {
    // The listener writes every message as a diagnostic line; a long one goes nowhere here.
    KRO_SetDiagnosticHandler(&DropLine, nullptr);
    Connect(fake);
  }
  void TearDown() override {
    KRO_SetEventHandler(nullptr, nullptr);
    LinkTest::TearDown();
  }
};

TEST_F(FrameMemory, AReplyOfSeparatorsCostsAtMostTwiceItsSize) {
  struct Row {
    const char* label;
    const char* command;  // the command the reply answers
    std::string frame;
    std::function<uint32_t()> call;
    uint32_t result;
  };
  char reply[16];
  uint32_t length = 0;
  double value = 0;
  double first = 0;
  double second = 0;
  const uint32_t axis = 1;
  const std::vector<Row> rows = {
      {"free command", "Command", FrameOf("Command|", '|'), [&] { return KRO_Command("x", reply, &length); },
       KRO_OK},
      {"global variables", "GetGlobalVars", FrameOf("GetGlobalVars|00000000|", ','),
       [&] { return KRO_CtrlGetGlobalVars(0, 0, 1, &value); }, KRO_E_VALUE_COUNT},
      {"axis positions", "GetAxesPosInfo", FrameOf("GetAxesPosInfo|00000000|", '|'),
       [&] { return KRO_GetAxesPosInfo(&axis, &first, &second, 1); }, KRO_E_MALFORMED_NUMBER},
  };
  for (const Row& row : rows) {
    const std::string& frame = row.frame;
    fake.on(row.command, [&frame](const std::string&, FakeConnection& c) { c.raw(frame); });
    const PeakMeasure measure;
    EXPECT_EQ(row.call(), row.result) << row.label;
    EXPECT_GE(measure.growth(), kFrameSize) << row.label << ": the frame is read whole, so the count missed it";
    EXPECT_LE(measure.growth(), 2 * kFrameSize + kAllowance)
        << row.label << ": a frame of " << Mib(kFrameSize) << " took " << Mib(measure.growth());
  }
}

TEST_F(FrameMemory, AMessageOfSeparatorsCostsTheListenerAtMostTwiceItsSize) {
  struct Row {
    const char* label;
    std::string frame;
  };
  const std::vector<Row> rows = {
      {"nameless message", FrameOf("", '|')},
      {"task message", FrameOf("TaskMessage|", '|')},
  };
  const std::string marker = FramedPayload("CtrlStatus|marker|");
  for (const Row& row : rows) {
    Marker seen;
    KRO_SetEventHandler(&NoteMarker, &seen);
    const PeakMeasure measure;
    fake.pushRaw(row.frame);
    fake.pushRaw(marker);
    std::unique_lock<std::mutex> hold(seen.lock);
    ASSERT_TRUE(seen.seen.wait_for(hold, std::chrono::seconds(30), [&] { return seen.done; })) << row.label;
    EXPECT_GE(measure.growth(), kFrameSize) << row.label << ": the frame is read whole, so the count missed it";
    EXPECT_LE(measure.growth(), 2 * kFrameSize + kAllowance)
        << row.label << ": a frame of " << Mib(kFrameSize) << " took " << Mib(measure.growth());
    hold.unlock();
    KRO_SetEventHandler(nullptr, nullptr);
  }
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK) << "the link stays up";
}

// The command channel's read buffer is kept from one reply to the next, up to its bound: after
// a reply of 64 KiB the link still holds a buffer of that size, after one of 16 MiB it holds
// nothing of it.
TEST_F(FrameMemory, TheReadBufferIsKeptUpToItsBoundOnly) {
  struct Row {
    const char* label;
    std::size_t size;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"a reply of 64 KiB", 64 * 1024, true},
      {"a reply of 16 MiB", kFrameSize, false},
      {"a reply of 64 KiB again", 64 * 1024, true},
  };
  // The fake's thread may still be inside its send of a frame when the reply has been read and
  // the next row begins: each frame is shared with the handler that sends it, and every frame
  // stays to the end of the test, so that none is freed while a row measures.
  std::vector<std::shared_ptr<const std::string>> frames;
  for (const Row& row : rows) {
    const auto frame = frames.emplace_back(
        std::make_shared<const std::string>(FramedPayload("Command|00000000|" + std::string(row.size, 'v') + "|")));
    fake.on("Command", [frame](const std::string&, FakeConnection& c) { c.raw(*frame); });
    std::vector<char> reply(row.size + 16);
    uint32_t length = 0;
    const std::size_t before = inUse.load();
    ASSERT_EQ(KRO_CommandSized("x", reply.data(), static_cast<uint32_t>(reply.size()), &length), KRO_OK) << row.label;
    ASSERT_EQ(length, row.size) << row.label;
    const std::size_t after = inUse.load();
    const std::size_t held = after > before ? after - before : 0;
    if (row.kept)
      EXPECT_GE(held, row.size) << row.label << ": the buffer the reply was read into is kept";
    else
      EXPECT_LE(held, kAllowance) << row.label << ": " << Mib(held) << " still held after the reply";
  }
}

// A task message's line shows the task's whole gathered text. On a link whose lines go nowhere
// (a handle's default) nothing of that text may be copied, so a message costs the same however
// much the task printed before; where a handler takes the line, it is composed once.
TEST(TaskOutputMemory, TheGatheredTextIsCopiedOnlyIntoALineThatIsWritten) {
  constexpr std::size_t kGathered = 8 * 1024 * 1024;
  struct Row {
    const char* label;
    bool handler;
    std::size_t least;
    std::size_t most;
  };
  const std::vector<Row> rows = {
      {"no diagnostic sink", false, 0, kAllowance},
      {"a handler that drops the lines", true, kGathered, kGathered + kAllowance},
  };
  const RawReader noRawBytes = [](std::size_t, char*) { throw std::runtime_error("no raw bytes here"); };
  for (const Row& row : rows) {
    LinkState link(nullptr, LinkOptions::HandleDefaults());
    if (row.handler) link.diagnostics().set(&DropLine, nullptr);
    const DiagnosticTarget target(link.diagnostics());
    link.withStatus([&](StatusState& status) {
      std::string& messages = status.findOrAddTask("t").messages;
      messages.reserve(kGathered + 1024);  // so that the append below does not grow it
      messages.assign(kGathered, 'p');
    });
    std::string line;
    const PeakMeasure measure;
    EXPECT_TRUE(HandleListenerMessage(link, "TaskMessage|t|one more line\n|", noRawBytes, line)) << row.label;
    EXPECT_GE(measure.growth(), row.least) << row.label;
    EXPECT_LE(measure.growth(), row.most)
        << row.label << ": a message after " << Mib(kGathered) << " of task output took " << Mib(measure.growth());
    link.withStatus([&](StatusState& status) {
      EXPECT_EQ(status.findOrAddTask("t").messages.size(), kGathered + 14) << row.label;
    });
  }
}

}  // namespace
}  // namespace kro::testing
