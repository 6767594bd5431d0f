// Link handles against the fake controller: options, connect failures that say why, the
// detail of a failure, diagnostics per link, and destroying a handle under a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "handle_fixture.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A loopback port on which nothing listens: the probe port of a fake that has none.
std::string ClosedPort() {
  // The fake lives only until this function returns. The port text is built first, so callers get
  // a number whose owner is already gone.
  FakeController::Options options;
  options.listenData2 = false;
  const FakeController fake(options);
  return std::to_string(fake.data2Port());
}

// ---- Options -------------------------------------------------------------------------------

TEST(HandleOptions, DefaultsAreWhatAHostExpectsAndReadBack) {
  // The struct goes in zeroed except for its size, so each value checked below was written by the
  // call. The size must come back as it went in.
  KRO_LinkOptions options{};
  options.size = sizeof options;
  ASSERT_EQ(KRO_LinkDefaultOptions(&options), KRO_OK);
  EXPECT_EQ(options.size, sizeof options);
  EXPECT_EQ(options.connectTimeoutMs, 10000u);
  EXPECT_EQ(options.probeTimeoutMs, 10000u);
  EXPECT_EQ(options.sendLockWaitMs, 1000u);
  EXPECT_EQ(options.diagnostics, static_cast<uint32_t>(KRO_DIAGNOSTICS_HANDLER_ONLY));

  // The whole struct is compared byte by byte rather than field by field, so a field added later
  // is covered too. Both structs start zeroed with the same size.
  OwnedLink byDefault;  // null options
  KRO_LinkOptions read{};
  read.size = sizeof read;
  ASSERT_EQ(KRO_LinkGetOptions(byDefault, &read), KRO_OK);
  EXPECT_EQ(std::memcmp(&read, &options, sizeof read), 0);
}

// A zero is replaced by the default when the handle is made, and KRO_LinkGetOptions reports the
// value in force: the probe timeout goes in as 0 and reads back as 10000, while 250 and 30 stay as
// given.
TEST(HandleOptions, ChosenValuesReadBackAndZerosMeanTheDefault) {
  KRO_LinkOptions options{};
  options.size = sizeof options;
  options.connectTimeoutMs = 250;
  options.sendLockWaitMs = 30;
  options.diagnostics = KRO_DIAGNOSTICS_STDOUT;  // probe left 0
  OwnedLink link(&options);
  KRO_LinkOptions read{};
  read.size = sizeof read;
  ASSERT_EQ(KRO_LinkGetOptions(link, &read), KRO_OK);
  EXPECT_EQ(read.connectTimeoutMs, 250u);
  EXPECT_EQ(read.probeTimeoutMs, 10000u);
  EXPECT_EQ(read.sendLockWaitMs, 30u);
  EXPECT_EQ(read.diagnostics, static_cast<uint32_t>(KRO_DIAGNOSTICS_STDOUT));
}

TEST(HandleOptions, OptionsTheLibraryCannotTakeAreRefused) {
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t diagnostics;
  };
  const Case cases[] = {
      {"no size", 0, KRO_DIAGNOSTICS_HANDLER_ONLY},
      {"smaller than the first version", 16, KRO_DIAGNOSTICS_HANDLER_ONLY},
      {"an unknown diagnostics value", sizeof(KRO_LinkOptions), 7},
  };
  for (const Case& c : cases) {
    KRO_LinkOptions options{};
    options.size = c.size;
    options.diagnostics = c.diagnostics;
    // An address that no created link can have serves as a mark and is never dereferenced. If a
    // refused create wrote to its out pointer, even a null, the comparison below would show it.
    KRO_Link* untouched = reinterpret_cast<KRO_Link*>(&options);
    KRO_Link* link = untouched;
    EXPECT_EQ(KRO_LinkCreate(&options, &link), KRO_E_INVALID_ARGUMENT) << c.what;
    EXPECT_EQ(link, untouched) << c.what;
    // Only the two cases with a bad size, 0 and 16, are refused here as well. The third has the
    // full size, and what is wrong with it is a value that matters to the create. The zeroed
    // timeout shows that a refusal leaves the struct alone.
    if (c.size < 20) {
      EXPECT_EQ(KRO_LinkDefaultOptions(&options), KRO_E_INVALID_ARGUMENT) << c.what;
      EXPECT_EQ(options.connectTimeoutMs, 0u) << c.what << ": nothing written";
    }
  }
  // With no place to put the handle the create is refused, although null options alone are
  // accepted and mean the defaults.
  EXPECT_EQ(KRO_LinkCreate(nullptr, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_LinkDefaultOptions(nullptr), KRO_E_INVALID_ARGUMENT);
}

TEST(HandleOptions, AHostOfAnOlderHeaderGetsNoMoreThanItsStructHolds) {
  // The first version's struct, followed by bytes the host owns.
  struct Older {
    KRO_LinkOptions first;
    uint32_t beyond;
  } older{};
  // The size the caller states bounds what may be written. Twenty bytes hold the five 4-byte
  // fields: the size, the three times and the diagnostics value.
  older.first.size = 20;
  older.beyond = 0xDEADBEEF;
  ASSERT_EQ(KRO_LinkDefaultOptions(&older.first), KRO_OK);
  // The size stays at the caller's 20 and is not raised to the library's own, so a host can pass
  // the same struct on to a create.
  EXPECT_EQ(older.first.size, 20u);
  EXPECT_EQ(older.first.connectTimeoutMs, 10000u);
  EXPECT_EQ(older.beyond, 0xDEADBEEFu);
}

TEST(HandleOptions, EveryTwinRefusesANullHandle) {
  char buffer[8];
  uint32_t length = 0;
  uint32_t value = 0;
  // The calls are made while this list is built, in the order written, and the loop below only
  // compares the stored results. One wrong code therefore does not keep the others from being
  // reported.
  const std::vector<std::pair<const char*, uint32_t>> calls = {
      {"SockConnect", KRO_LinkSockConnect(nullptr, "127.0.0.1", "1", 0)},
      {"SockDisconnect", KRO_LinkSockDisconnect(nullptr)},
      {"IsSockConnect", KRO_LinkIsSockConnect(nullptr)},
      {"GetCtrInfoSized", KRO_LinkGetCtrInfoSized(nullptr, 7, 0, buffer, sizeof buffer, &length)},
      {"RtCompile", KRO_LinkRtCompile(nullptr, "main")},
      {"CtrlReset", KRO_LinkCtrlReset(nullptr)},
      {"RtDbStep", KRO_LinkRtDbStep(nullptr, "main", &value)},
      {"CommandSized", KRO_LinkCommandSized(nullptr, "x", buffer, sizeof buffer, &length)},
      {"FileDownload", KRO_LinkFileDownload(nullptr, ".", "f")},
      {"PrjNew", KRO_LinkPrjNew(nullptr, ".", "p")},
      {"PrgDelete", KRO_LinkPrgDelete(nullptr, ".", "p")},
      {"SetEventHandler", KRO_LinkSetEventHandler(nullptr, nullptr, nullptr)},
      {"SetDiagnosticHandler", KRO_LinkSetDiagnosticHandler(nullptr, nullptr, nullptr)},
      {"GetDetail", KRO_LinkGetDetail(nullptr, 0, buffer, sizeof buffer, &length)},
      {"GetOptions", KRO_LinkGetOptions(nullptr, nullptr)},
      {"Destroy", KRO_LinkDestroy(nullptr)},
  };
  for (const auto& [name, result] : calls) EXPECT_EQ(result, KRO_E_INVALID_ARGUMENT) << name;
}

// ---- Connect failures ----------------------------------------------------------------------

TEST(HandleConnect, EachFailureHasItsOwnCodeAndSaysWhy) {
  // These fakes must outlive the whole loop, because the cases hold only their port texts. Each
  // stops the connect at a different stage: before the greeting, at the first setting, or at data
  // channel 2.
  FakeController::Options silentGreeting;
  silentGreeting.greet = false;
  FakeController neverGreets(silentGreeting);
  FakeController neverAnswersSettings;
  neverAnswersSettings.silent("GetVeskInfo");
  FakeController::Options noData2;
  noData2.listenData2 = false;
  FakeController withoutData2(noData2);
  const std::string closed = ClosedPort();

  struct Case {
    const char* what;
    std::string host;
    std::string port;
    // Zero leaves the default of 10 s in force. The two cases that must run into the deadline set
    // 200 and 300 ms, and those same numbers must turn up in the detail text, which proves that
    // the handle's own value was used.
    uint32_t connectMs;
    uint32_t expected;
    std::vector<std::string> detail;  // each must appear in the detail text
  };
  // Names under .invalid are reserved and never resolve. The second and the last case share one
  // result code, so only the detail tells which channel was refused, the command channel or data
  // channel 2.
  const Case cases[] = {
      {"a name that cannot be resolved", "nonexistent.invalid", "1", 0, KRO_E_NAME_NOT_RESOLVED,
       {"host name not resolved", "command channel to nonexistent.invalid:1: name not resolved"}},
      {"a port where nothing listens", "127.0.0.1", closed, 0, KRO_E_CONNECTION_REFUSED,
       {"connection refused", "command channel to 127.0.0.1:" + closed + ": connection refused ("}},
      {"a peer that accepts and never greets", "127.0.0.1", neverGreets.port(), 200, KRO_E_NO_GREETING,
       {"no greeting", "no greeting within 200 ms"}},
      {"a peer that greets and never answers a setting", "127.0.0.1", neverAnswersSettings.port(), 300,
       KRO_E_CONNECT_SETTINGS_FAILED, {"connect settings failed", "no connect setting within 300 ms"}},
      {"a controller whose probe channel refuses", "127.0.0.1", withoutData2.port(), 0, KRO_E_CONNECTION_REFUSED,
       {"data channel 2 to 127.0.0.1:" + std::to_string(withoutData2.data2Port())}},
  };
  // Each case gets a fresh handle, so that neither a connection state nor a failure text carries
  // over from the case before.
  for (const Case& c : cases) {
    const KRO_LinkOptions options = HandleOptionsWith(c.connectMs);
    OwnedLink link(&options);
    const auto started = Clock::now();
    EXPECT_EQ(KRO_LinkSockConnect(link, c.host.c_str(), c.port.c_str(), 0), c.expected) << c.what;
    // A failure that is known at once ends the connect at once, not at the 10 s deadline.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.what;
    // The detail has to be copied before the item is read. That read fails too, and its own
    // failure replaces the text of the connect, as the last check of the loop shows.
    const std::string detail = link.detail();
    for (const std::string& part : c.detail) EXPECT_NE(detail.find(part), std::string::npos) << c.what << ": " << detail;
    EXPECT_EQ(link.item(KRO_ITEM_CONNECTION_STATE), "<failed>") << c.what << ": state 0 refuses the read";
    EXPECT_EQ(link.detail(), "not connected") << c.what << ": the refused read is now the last failure";
  }
  // The fake notices a closed socket a little later than the connect returns, so the count is
  // polled instead of read once.
  EXPECT_TRUE(Eventually([&] { return neverAnswersSettings.openCommandConnections() == 0; }))
      << "the connect that failed closed its command channel";
}

TEST(HandleConnect, TheProcessLinkStillReportsLinkDownForTheSameFailures) {
  // The handle function gives KRO_E_NAME_NOT_RESOLVED for this host. The function without a handle
  // folds it into the general code, which hosts written against it may test for.
  EXPECT_EQ(KRO_SockConnect("nonexistent.invalid", "1", 0), KRO_E_LINK_DOWN);
}

TEST(HandleConnect, AShortProbeDeadlineEndsAnUnansweredProbe) {
  FakeController::Options options;
  options.answerProbes = false;
  FakeController fake(options);
  // The first argument is the connect timeout, left at its default, and the second the probe
  // timeout. Only the probe is cut to 200 ms, so the connect itself is not hurried.
  const KRO_LinkOptions short_ = HandleOptionsWith(0, 200);
  OwnedLink link(&short_);
  ASSERT_EQ(KRO_LinkSockConnect(link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  // The connect succeeds because the fake withholds only the probe answers. This call sends the
  // probe, waits out the 200 ms and then takes the whole link down, which is why both channels are
  // expected to close below.
  EXPECT_EQ(KRO_LinkIsSockConnect(link), KRO_E_LINK_DOWN);
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0 && !fake.data1Open(); }));
}

TEST(HandleConnect, TheSendLockWaitIsTheHandles) {
  FakeController fake;
  Latch release;
  // The fake keeps back its reply until the latch opens, so the first Compile stays in its
  // exchange and holds the send lock for as long as the test wants.
  fake.on("Compile", [&](const std::string&, FakeConnection& c) {
    release.wait();
    c.reply("Compile|00000000");
  });
  const KRO_LinkOptions options = HandleOptionsWith(0, 0, 50);
  OwnedLink link(&options);
  ASSERT_EQ(KRO_LinkSockConnect(link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  std::thread holder([&] { EXPECT_EQ(KRO_LinkRtCompile(link, "slow"), KRO_OK); });
  // The count takes in the commands the connect sent, so 5 is reached only once the Compile has
  // arrived. Without this wait the second call could take the lock first, and the test would prove
  // nothing.
  ASSERT_TRUE(fake.waitForCommands(5));  // the holder's exchange is on the wire
  // This call gives up after the handle's 50 ms, not the default 1000 ms, and without sending its
  // command. The latch must open only after it, or the lock could come free in time.
  EXPECT_EQ(KRO_LinkRtCompile(link, "other"), KRO_E_SEND_LOCK_BUSY);
  release.open();
  holder.join();
}

// ---- Failure detail ------------------------------------------------------------------------

class HandleDetail : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KRO_LinkSockConnect(link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK); }
  // The link is declared after the fake and so destroyed before it, which lets it close its
  // channels while the controller is still there.
  FakeController fake;
  OwnedLink link;
};

TEST_F(HandleDetail, TheControllersTextJoinsARefusalEvenWhenItArrivesAfterTheReply) {
  fake.reply("Compile", "Compile|A0000003");
  EXPECT_EQ(KRO_LinkRtCompile(link, "demo"), 0xA0000003u);
  EXPECT_EQ(link.detail(), "controller code 0xA0000003") << "the text has not come yet";
  // The controller's text comes while this thread waits for it.
  std::thread controller([&] { fake.push("LastError|A0000003|no program demo|"); });
  // The argument is the longest wait in milliseconds. The read returns as soon as a text with the
  // same code is in, so the push may come before or during the wait.
  EXPECT_EQ(link.detail(5000), "controller code 0xA0000003: no program demo");
  controller.join();
  EXPECT_EQ(link.detail(), "controller code 0xA0000003: no program demo") << "and it stays";
}

TEST_F(HandleDetail, ATextThatCameBeforeTheReplyIsFoundAndAnOlderOneIsNot) {
  // An earlier LastError of the same code, before the call, explains nothing of it.
  fake.push("LastError|A0000005|old news|");
  // The old text must have been taken in before the call starts. Both texts carry A0000005, so
  // their time of arrival is all that tells them apart; without this wait the old one could count
  // as the call's own.
  ASSERT_TRUE(Eventually([&] { return link.item(KRO_ITEM_LAST_ERROR_CODE) == "A0000005"; }));
  fake.on("Compile", [&](const std::string&, FakeConnection& c) {
    fake.push("LastError|A0000005|line 3: WEND missing|");
    c.reply("Compile|A0000005");
  });
  EXPECT_EQ(KRO_LinkRtCompile(link, "broken"), 0xA0000005u);
  // The reply and the pushed text are handled independently, so the text may still be on its way
  // when the call returns. The wait covers that order as well.
  EXPECT_EQ(link.detail(5000), "controller code 0xA0000005: line 3: WEND missing");
}

TEST_F(HandleDetail, EachThreadReadsItsOwnLastFailure) {
  fake.reply("Compile", "Compile|A0000001");
  fake.reply("Run", "Run|A0000002");
  EXPECT_EQ(KRO_LinkRtCompile(link, "a"), 0xA0000001u);
  // The failure is kept per thread, not per link. The new thread starts with an empty text
  // although the link has just failed, and its own failure with A0000002 must not replace the
  // A0000001 that the first thread reads after the join.
  std::thread other([&] {
    EXPECT_EQ(link.detail(), "") << "no failure of this thread yet";
    EXPECT_EQ(KRO_LinkRtRun(link, "b"), 0xA0000002u);
    EXPECT_EQ(link.detail(), "controller code 0xA0000002");
  });
  other.join();
  EXPECT_EQ(link.detail(), "controller code 0xA0000001");
  fake.reply("Stop", "Stop|00000000");
  EXPECT_EQ(KRO_LinkRtStop(link, "a"), KRO_OK);
  EXPECT_EQ(link.detail(), "controller code 0xA0000001") << "a success leaves the last failure";
}

TEST_F(HandleDetail, ReadsFollowTheSizedRulesAndConsumeNothing) {
  fake.reply("Compile", "Compile|A0000003");
  ASSERT_EQ(KRO_LinkRtCompile(link, "demo"), 0xA0000003u);
  const std::string whole = "controller code 0xA0000003";
  char small[8];
  // The fill makes even a partial write visible. The text has 26 characters and the buffer 8, so
  // the call must report 26 and leave all eight marks in place.
  std::memset(small, '#', sizeof small);
  uint32_t length = 0;
  EXPECT_EQ(KRO_LinkGetDetail(link, 0, small, sizeof small, &length), KRO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, whole.size());
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#')) << "nothing written";
  // A null buffer of size 0 is the way to ask for the length and gives the same code as a small
  // buffer. A null buffer that claims 4 bytes is a caller's error, and so is a missing length
  // pointer.
  EXPECT_EQ(KRO_LinkGetDetail(link, 0, nullptr, 0, &length), KRO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(KRO_LinkGetDetail(link, 0, nullptr, 4, &length), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(KRO_LinkGetDetail(link, 0, small, sizeof small, nullptr), KRO_E_INVALID_ARGUMENT);
  EXPECT_EQ(link.detail(), whole) << "a read that did not fit consumed nothing";
}

TEST_F(HandleDetail, ALinkErrorSaysWhatTheSystemSaid) {
  fake.on("Compile", [](const std::string&, FakeConnection& c) { c.close(Drop::kReset); });
  EXPECT_EQ(KRO_LinkRtCompile(link, "a"), KRO_E_COMMUNICATION);
  // Only the library's own words are compared. What follows them comes from the operating system
  // and differs between platforms.
  EXPECT_NE(link.detail().find("communication failure: link failure: "), std::string::npos) << link.detail();
}

// ---- Held replies --------------------------------------------------------------------------

using HandleHeldReply = HandleDetail;

// A sized call whose value does not fit holds the controller's reply for the thread's retry, on
// a handle as on the process link. The retry is answered from the hold when nothing came
// between, or only a call that reads the library's own texts (why the call failed, a code's
// text); any other call ends the hold, and the retry asks the controller afresh.
TEST_F(HandleHeldReply, TheRetryIsAnsweredFromTheHoldUnlessACallCameBetween) {
  // Each answer carries its number, so the text shows which request it came from. The connect in
  // SetUp was over before this handler was set, so its own requests are not counted.
  std::atomic<int> answered{0};
  fake.on("GetVeskInfo", [&](const std::string&, FakeConnection& c) {
    c.reply("GetVeskInfo|00000000|answer-" + std::to_string(++answered) + "|");
  });
  char buffer[32];
  uint32_t n = 0;
  const struct {
    const char* label;
    std::function<void()> between;
    bool held;
  } cases[] = {
      {"nothing between", [] {}, true},
      {"the detail of the failure", [&] { EXPECT_NE(link.detail(), "<failed>"); }, true},
      {"the result text", [] { KRO_GetResultText(KRO_E_BUFFER_TOO_SMALL, nullptr, 0, nullptr); }, true},
      {"another item", [&] { EXPECT_EQ(KRO_LinkGetCtrInfoSized(link, 41, 2, buffer, sizeof buffer, &n), KRO_OK); },
       false},
      {"a command", [&] { EXPECT_EQ(KRO_LinkRtCompile(link, "main"), KRO_OK); }, false},
  };
  for (const auto& c : cases) {
    // Asking for the length with no buffer fetches the value from the controller, finds no room
    // for it and so begins the hold.
    ASSERT_EQ(KRO_LinkGetCtrInfoSized(link, 40, 2, nullptr, 0, &n), KRO_E_BUFFER_TOO_SMALL) << c.label;
    const int heldAnswer = answered;
    c.between();
    // The count is taken again after the call in between, since that call may have asked the
    // controller too. If the first request got answer-1 and the hold stands, the retry gives
    // answer-1 and the count stays at 1. If a Compile ended the hold, the retry must give
    // answer-2.
    const int before = answered;
    ASSERT_EQ(KRO_LinkGetCtrInfoSized(link, 40, 2, buffer, sizeof buffer, &n), KRO_OK) << c.label;
    const int expected = c.held ? heldAnswer : before + 1;
    EXPECT_EQ(answered, c.held ? before : before + 1) << c.label << (c.held ? ": asked again" : ": not asked again");
    EXPECT_EQ(std::string(buffer, n), "answer-" + std::to_string(expected)) << c.label;
  }
}

// ---- Diagnostics per link ------------------------------------------------------------------

struct Lines {
  // The line comes with its length and is copied at once, so the collector does not depend on the
  // buffer after it returns. The lock is needed because lines arrive on a listener thread while
  // the test thread searches them.
  static void KRO_CALL Collect(void* user, const char* line, uint32_t length) {
    auto* self = static_cast<Lines*>(user);
    std::lock_guard<std::mutex> hold(self->lock);
    self->lines.emplace_back(line, length);
  }
  // The whole line must match, not a part of it, so callers have to give the prefix as well.
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

TEST(HandleDiagnostics, EachLinksLinesGoToItsOwnHandlerAndAHandleWritesNoneByDefault) {
  FakeController fakeA;
  FakeController fakeB;
  FakeController fakeProcess;
  OwnedLink a;
  OwnedLink b;
  Lines linesA;
  Lines linesProcess;
  // Link b is left without a handler on purpose. Its line must then turn up neither with the
  // process link's handler nor on standard output.
  ASSERT_EQ(KRO_LinkSetDiagnosticHandler(a, &Lines::Collect, &linesA), KRO_OK);
  ASSERT_EQ(KRO_SetDiagnosticHandler(&Lines::Collect, &linesProcess), KRO_OK);
  ASSERT_EQ(KRO_LinkSockConnect(a, "127.0.0.1", fakeA.port().c_str(), 0), KRO_OK);
  ASSERT_EQ(KRO_LinkSockConnect(b, "127.0.0.1", fakeB.port().c_str(), 0), KRO_OK);
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fakeProcess.port().c_str(), 0), KRO_OK);

  ::testing::internal::CaptureStdout();
  fakeA.push("CtrlStatus|A|");
  fakeB.push("CtrlStatus|B|");
  fakeProcess.push("CtrlStatus|P|");
  // A changed item shows that the link's listener has handled the push. All three are awaited
  // before the captured output is read, or a late line could be missed and the check for silence
  // would pass wrongly.
  EXPECT_TRUE(Eventually([&] { return a.item(KRO_ITEM_CONTROLLER_STATUS) == "A"; }));
  EXPECT_TRUE(Eventually([&] { return b.item(KRO_ITEM_CONTROLLER_STATUS) == "B"; }));
  EXPECT_TRUE(Eventually([] { return Item(KRO_ITEM_CONTROLLER_STATUS) == "P"; }));
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(linesA.has("Read_Return_Info:CtrlStatus|A|"));
  EXPECT_FALSE(linesA.has("Read_Return_Info:CtrlStatus|P|")) << "the process link's line stays its own";
  EXPECT_TRUE(linesProcess.has("Read_Return_Info:CtrlStatus|P|"));
  EXPECT_FALSE(linesProcess.has("Read_Return_Info:CtrlStatus|A|"));
  EXPECT_FALSE(linesProcess.has("Read_Return_Info:CtrlStatus|B|"));
  EXPECT_EQ(printed, "") << "a handle without a handler writes nowhere";
}

TEST(HandleDiagnostics, AHandleMayAskForStandardOutput) {
  FakeController fake;
  KRO_LinkOptions options = HandleOptionsWith(0);
  options.diagnostics = KRO_DIAGNOSTICS_STDOUT;
  OwnedLink link(&options);
  ASSERT_EQ(KRO_LinkSockConnect(link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  ::testing::internal::CaptureStdout();
  fake.push("CtrlStatus|S|");
  EXPECT_TRUE(Eventually([&] { return link.item(KRO_ITEM_CONTROLLER_STATUS) == "S"; }));
  // The text must match exactly: one line, ended by one line feed. The capture began after the
  // connect, so nothing the connect printed is in it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Read_Return_Info:CtrlStatus|S|\n");
}

// ---- Link functions inside a handle's handlers ---------------------------------------------

// A diagnostic handler that, once, makes a call when a line holding `marker` comes, and keeps
// what the call returned.
struct Reentry {
  std::string marker;
  std::function<uint32_t()> call;
  // A promise can be set only once and throws on a second try, which the flag below prevents when
  // the marker comes again.
  std::promise<uint32_t> result;
  std::atomic<bool> called{false};

  static void KRO_CALL OnLine(void* user, const char* line, uint32_t length) {
    auto* self = static_cast<Reentry*>(user);
    if (std::string_view(line, length).find(self->marker) == std::string_view::npos) return;
    // The flag is set before the call is made, so a line with the marker that is written during
    // the call does not enter it again. The result is stored only when the call has come back.
    if (!self->called.exchange(true)) self->result.set_value(self->call());
  }
};

// A handle's connect is refused inside that handle's own diagnostic handler, which may run on
// the very listener thread the connect would wait for to end; so it is when the handler has
// meanwhile reached another handle's handler, whose line a call on that handle wrote. Inside
// another link's handler alone, a handle connects.
TEST(HandleReentry, AConnectIsRefusedInsideTheHandlesOwnHandlerOnly) {
  FakeController fakeA;
  FakeController fakeB;
  FakeController fakeC;
  OwnedLink a;
  OwnedLink b;
  OwnedLink c;
  // From state 0, set by the host, a connect would open a new link and end the listener.
  const std::function<uint32_t()> connectA = [&] {
    KRO_LinkSetCtrInfo(a, KRO_ITEM_CONNECTION_STATE, "0", 1);
    return KRO_LinkSockConnect(a, "127.0.0.1", fakeA.port().c_str(), 0);
  };
  // Writes B's "message:" line on the calling thread, inside a handler of B that connects A.
  std::string task;  // B's task of the present case, with one message to hand out
  // This runs on A's listener thread, inside A's handler. Reading B's message writes B's line on
  // that same thread, which enters the inner handler and from there tries to connect A. The
  // refusal must therefore look at all the handlers the thread is in, not just the innermost.
  const std::function<uint32_t()> throughB = [&] {
    Reentry inner;
    inner.marker = "message:inner";
    inner.call = connectA;
    std::future<uint32_t> result = inner.result.get_future();
    EXPECT_EQ(KRO_LinkSetDiagnosticHandler(b, &Reentry::OnLine, &inner), KRO_OK);
    char messages[16];
    uint32_t n = 0;
    EXPECT_EQ(KRO_LinkGetPrgInfo(b, task.c_str(), KRO_PRGINFO_MESSAGES, messages, &n), KRO_OK);
    // The inner object lives on this stack, so B must let go of it before the function returns.
    KRO_LinkSetDiagnosticHandler(b, nullptr, nullptr);
    // The read of the message has run any handler call to its end, so there is nothing to wait
    // for. If the marker never came, KRO_E_INTERNAL matches no expected code and the case fails
    // instead of hanging.
    return result.wait_for(0s) == std::future_status::ready ? result.get() : KRO_E_INTERNAL;
  };
  const std::function<uint32_t()> connectC = [&] {
    return KRO_LinkSockConnect(c, "127.0.0.1", fakeC.port().c_str(), 0);
  };
  const struct {
    const char* label;
    KRO_Link* outer;  // whose listener line starts the call
    FakeController* outerFake;
    std::function<uint32_t()> call;
    uint32_t expected;
    FakeController* connected;  // the controller the call would connect to
    int opened;                 // command channels the call opens there
  } cases[] = {
      {"A's connect in A's handler", a, &fakeA, connectA, KRO_E_INVALID_ARGUMENT, &fakeA, 0},
      {"A's connect in B's handler, inside A's", a, &fakeA, throughB, KRO_E_INVALID_ARGUMENT, &fakeA, 0},
      {"C's connect in B's handler", b, &fakeB, connectC, KRO_OK, &fakeC, 1},
  };
  int round = 0;
  for (const auto& k : cases) {
    // Only the second case reads its message. A task of its own for each round, T0, T1 and T2,
    // keeps one left unread from being handed out later.
    task = "T" + std::to_string(round++);
    // Every round starts with all three links down, and the results are ignored because some were
    // never connected. C stays down, so that its connect has a channel to open.
    for (KRO_Link* link : {a.get(), b.get(), c.get()}) KRO_LinkSockDisconnect(link);
    ASSERT_EQ(KRO_LinkSockConnect(a, "127.0.0.1", fakeA.port().c_str(), 0), KRO_OK) << k.label;
    ASSERT_EQ(KRO_LinkSockConnect(b, "127.0.0.1", fakeB.port().c_str(), 0), KRO_OK) << k.label;
    // B's task has a message to hand out, so that reading it writes B's "message:" line.
    Lines linesB;
    ASSERT_EQ(KRO_LinkSetDiagnosticHandler(b, &Lines::Collect, &linesB), KRO_OK);
    fakeB.push("TaskMessage|" + task + "|inner|");
    // The line shows that B's listener has taken the message in. The collector is then removed, as
    // it ends with this round and B's handler is needed for the case itself.
    ASSERT_TRUE(Eventually([&] { return linesB.has("Read_Return_Infoinner"); })) << k.label;
    ASSERT_EQ(KRO_LinkSetDiagnosticHandler(b, nullptr, nullptr), KRO_OK);

    // The count is taken after the connects of the setup, so the difference holds only what the
    // case's call opened: none for a refused connect, one for C.
    const int before = k.connected->commandConnections();
    Reentry outer;
    outer.marker = "CtrlStatus|go|";
    outer.call = k.call;
    std::future<uint32_t> result = outer.result.get_future();
    ASSERT_EQ(KRO_LinkSetDiagnosticHandler(k.outer, &Reentry::OnLine, &outer), KRO_OK);
    k.outerFake->push("CtrlStatus|go|");
    // A connect that waited for the thread it runs on would never return. The 5 s limit turns that
    // into a failed check.
    const bool returned = result.wait_for(5s) == std::future_status::ready;
    // The handler is taken off before the assertion, which may leave the test at once and end the
    // life of the object the handler points to.
    KRO_LinkSetDiagnosticHandler(k.outer, nullptr, nullptr);
    ASSERT_TRUE(returned) << k.label << ": the handler's call did not return";
    EXPECT_EQ(result.get(), k.expected) << k.label;
    EXPECT_EQ(k.connected->commandConnections() - before, k.opened) << k.label;
  }
}

// ---- Destroy -------------------------------------------------------------------------------

TEST(HandleDestroy, ACallBlockedOnASilentControllerReturnsAndTheDestroyCompletes) {
  FakeController fake;
  fake.silent("Compile");
  // A plain handle is used because the test destroys it itself, and it must not be touched after
  // that.
  KRO_Link* link = nullptr;
  ASSERT_EQ(KRO_LinkCreate(nullptr, &link), KRO_OK);
  ASSERT_EQ(KRO_LinkSockConnect(link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  std::atomic<uint32_t> blocked{KRO_OK};
  std::thread caller([&] { blocked = KRO_LinkRtCompile(link, "forever"); });
  // The destroy has to find the call inside its exchange. If it came earlier, the call could be
  // refused at the door, and the ending of a blocked read would not be tested.
  ASSERT_TRUE(fake.waitForCommands(5)) << "the call is waiting for its reply";
  EXPECT_EQ(KRO_LinkDestroy(link), KRO_OK);
  caller.join();
  EXPECT_EQ(blocked.load(), KRO_E_COMMUNICATION) << "its read was ended by the close";
  EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0 && !fake.data1Open(); }));
}

// The handler holds the listener while a destroy waits for it: new calls are refused
// meanwhile, and the destroy cannot be called from the handler itself.
struct HeldHandler {
  static void KRO_CALL OnEvent(void* user, uint32_t, const char*, const char*, uint32_t) {
    auto* self = static_cast<HeldHandler*>(user);
    // A destroy from here would wait for the very thread it runs on, so it is refused with
    // KRO_E_INVALID_ARGUMENT. The handle stays usable, and the calls below depend on that.
    self->fromHandler = KRO_LinkDestroy(self->link);
    // Only now may the test thread start the real destroy. Had it begun earlier, the call above
    // could have met a handle already closing and returned another code.
    self->inside.open();
    // Until the destroy has begun, calls are admitted; from then on they are refused.
    KRO_LinkOptions options{};
    options.size = sizeof options;
    // The poll ends once the destroy has marked the handle as closing. The handle is still valid
    // here, because the destroy frees it only after this handler has returned.
    const bool refused = Eventually([&] { return KRO_LinkGetOptions(self->link, &options) == KRO_E_LINK_CLOSING; });
    self->refusedDuringDestroy = refused;
    self->compileDuringDestroy = KRO_LinkRtCompile(self->link, "late");
  }
  KRO_Link* link = nullptr;
  Latch inside;
  // The results are written on the listener thread and read on the test thread, hence the atomics.
  std::atomic<uint32_t> fromHandler{KRO_OK};
  std::atomic<bool> refusedDuringDestroy{false};
  std::atomic<uint32_t> compileDuringDestroy{KRO_OK};
};

TEST(HandleDestroy, NewCallsAreRefusedWhileItWaitsAndItCannotRunInsideAHandler) {
  FakeController fake;
  HeldHandler held;
  ASSERT_EQ(KRO_LinkCreate(nullptr, &held.link), KRO_OK);
  // Both the link and the handler are set before the connect starts the listener, so the handler
  // never sees a null link.
  ASSERT_EQ(KRO_LinkSetEventHandler(held.link, &HeldHandler::OnEvent, &held), KRO_OK);
  ASSERT_EQ(KRO_LinkSockConnect(held.link, "127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  fake.push("CtrlStatus|X|");
  ASSERT_TRUE(held.inside.wait());
  // The destroy returns only after the handler has ended, so the values read below are final.
  EXPECT_EQ(KRO_LinkDestroy(held.link), KRO_OK) << "waits for the handler, then frees";
  EXPECT_EQ(held.fromHandler.load(), KRO_E_INVALID_ARGUMENT);
  EXPECT_TRUE(held.refusedDuringDestroy.load());
  EXPECT_EQ(held.compileDuringDestroy.load(), KRO_E_LINK_CLOSING);
}

// Whether the connect waits for the greeting or for a setting's answer (on the command
// channel's bounded exchange), the destroy ends it at once, not at the 10 s deadline.
TEST(HandleDestroy, AConnectInProgressEndsWithTheDestroy) {
  FakeController::Options silentGreeting;
  silentGreeting.greet = false;
  FakeController neverGreets(silentGreeting);
  FakeController neverAnswersSettings;
  neverAnswersSettings.silent("GetVeskInfo");
  const struct {
    const char* label;
    FakeController* fake;
    // For the greeting one accepted command channel is enough; for the setting the fake must also
    // have received the first command.
    std::function<bool()> waiting;  // the connect has reached the point it waits at
  } cases[] = {
      {"waiting for the greeting", &neverGreets, [&] { return neverGreets.commandConnections() == 1; }},
      {"waiting for a setting", &neverAnswersSettings, [&] { return neverAnswersSettings.commands().size() == 1; }},
  };
  for (const auto& c : cases) {
    KRO_Link* link = nullptr;
    ASSERT_EQ(KRO_LinkCreate(nullptr, &link), KRO_OK);  // the 10 s default deadline
    std::atomic<uint32_t> result{KRO_OK};
    std::thread connecting([&] { result = KRO_LinkSockConnect(link, "127.0.0.1", c.fake->port().c_str(), 0); });
    // The outcome is kept and checked only after the join. An assertion that left the test here
    // would destroy a running thread object, and that ends the whole program.
    const bool waiting = Eventually(c.waiting);
    // The time runs from the destroy, not from the connect, so a slow start of the thread does not
    // count.
    const auto started = Clock::now();
    EXPECT_EQ(KRO_LinkDestroy(link), KRO_OK) << c.label;
    connecting.join();
    ASSERT_TRUE(waiting) << c.label << ": the connect never got there";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.label << ": the destroy waited out the deadline";
    // The result began as KRO_OK, so this also fails if the connect never stored one. Which
    // failure code it gives is left open.
    EXPECT_NE(result.load(), KRO_OK) << c.label;
  }
}

}  // namespace
}  // namespace kro::testing
