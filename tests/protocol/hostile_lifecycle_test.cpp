// The link's lifecycle against hosts and controllers that do not play along: a controller that
// greets and then falls silent, host threads that connect at once, handlers that connect, and
// threads that come and go between a sized call and its retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/process_link.h"
#include "fake_controller.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Answers the settings at connect as a controller does, except the one exchange `silentAt`
// (the n-th setting command, from 0), which gets `answer`: nothing at all, or bytes that stop
// short of a whole frame.
void AnswerSettingsUntil(FakeController& fake, int silentAt, std::string answer) {
  auto seen = std::make_shared<int>(0);
  const Handler settings = [&fake, seen, silentAt, answer](const std::string& payload, FakeConnection& c) {
    if ((*seen)++ == silentAt) return c.raw(answer);
    if (payload.rfind("SetVeskInfo|", 0) == 0) return c.reply("SetVeskInfo|00000000");
    const std::string item = payload.substr(12, payload.find('|', 12) - 12);  // GetVeskInfo|<item>|0|
    std::string value = "0";
    if (item == "13") value = std::to_string(fake.data1Port());
    if (item == "14") value = std::to_string(fake.data2Port());
    c.reply("GetVeskInfo|00000000|" + value + "|");
  };
  fake.on("GetVeskInfo", settings);
  fake.on("SetVeskInfo", settings);
}

// A controller that greets and then does not answer one of the settings: the connect fails
// within its deadline (shortened here), and leaves nothing open behind it.
TEST(SilentController, ASettingThatIsNeverAnsweredFailsTheConnectInTime) {
  const struct {
    const char* label;
    int silentAt;
    std::string answer;
    Strings sent;
  } cases[] = {
      {"lock state", 0, "", {"GetVeskInfo|5|0|"}},
      {"connect option", 1, "", {"GetVeskInfo|5|0|", "SetVeskInfo|12|0"}},
      {"data port 1", 2, "", {"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|"}},
      {"data port 2", 3, "", {"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|", "GetVeskInfo|14|0|"}},
      {"header cut short", 0, "0000", {"GetVeskInfo|5|0|"}},
      {"payload cut short",
       2,
       "0000001EGetVeskInfo|000",
       {"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|"}},
  };
  for (const auto& c : cases) {
    // Declared before the fake, so that the fake goes first: closing its connections frees a
    // connect that would otherwise wait for ever.
    std::future<uint32_t> connecting;
    FakeController fake;
    AnswerSettingsUntil(fake, c.silentAt, c.answer);
    ProcessLink().setConnectTimeout(300ms);
    connecting = std::async(std::launch::async, [&] { return KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0); });
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready) << c.label << ": the connect still waits";
    EXPECT_EQ(connecting.get(), KRO_E_LINK_DOWN) << c.label;
    EXPECT_EQ(ProcessLink().state(), 0) << c.label;
    EXPECT_EQ(fake.commands(), c.sent) << c.label;
    EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; })) << c.label << ": command channel open";
    EXPECT_FALSE(fake.data1Open()) << c.label;
    EXPECT_EQ(fake.probes(), 0) << c.label;
  }
}

// The bounded exchanges of a connect leave the command channel as the commands after it need
// it: a connect after a failed one works, and so do its commands.
TEST(SilentController, TheNextConnectAndItsCommandsWork) {
  {
    std::future<uint32_t> connecting;
    FakeController silent;
    silent.silent("GetVeskInfo");
    ProcessLink().setConnectTimeout(200ms);
    connecting = std::async(std::launch::async, [&] { return KRO_SockConnect("127.0.0.1", silent.port().c_str(), 0); });
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(connecting.get(), KRO_E_LINK_DOWN);
  }
  FakeController fake;
  ASSERT_EQ(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0), KRO_OK);
  EXPECT_EQ(fake.commands(),
            (Strings{"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|", "GetVeskInfo|14|0|"}));
  EXPECT_EQ(KRO_RtCompile("main"), KRO_OK);
  EXPECT_EQ(KRO_IsSockConnect(), KRO_OK);
  EXPECT_EQ(fake.commandsAfterConnect(), Strings{"Compile|main|"});
  EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
}

// Host threads let go at the same moment, each making its calls and keeping their codes.
class Crowd {
 public:
  using Calls = std::function<std::vector<uint32_t>()>;
  void add(int threads, const Calls& calls) {
    for (int i = 0; i < threads; ++i) roles_.push_back(calls);
  }
  // Runs every thread to its end; the codes of each, in the order the threads were added.
  std::vector<std::vector<uint32_t>> run() {
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::vector<uint32_t>> codes(roles_.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < roles_.size(); ++i) {
      threads.emplace_back([&, i] {
        started.wait();
        codes[i] = roles_[i]();
      });
    }
    go.set_value();
    for (auto& t : threads) t.join();
    return codes;
  }

 private:
  std::vector<Calls> roles_;
};

std::vector<uint32_t> Compiles(int n) {
  std::vector<uint32_t> codes;
  for (int i = 0; i < n; ++i) codes.push_back(KRO_RtCompile("main"));
  return codes;
}

// What a command may meet while the link is being opened or closed under it.
const std::set<uint32_t> kCommandCodes = {KRO_OK, KRO_E_NOT_CONNECTED, KRO_E_COMMUNICATION, KRO_E_SEND_LOCK_BUSY};

std::size_t Count(const std::vector<std::string>& sent, const std::string& command) {
  return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), command));
}

// The link as the host sees it once the dust has settled: up with one set of channels and a
// listener that reads the controller's messages, or down with nothing open.
void ExpectConsistent(FakeController& fake, const std::string& label) {
  if (ProcessLink().state() == 1) {
    EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 1 && fake.data1Open(); })) << label;
    EXPECT_EQ(KRO_RtCompile("main"), KRO_OK) << label;
    fake.push("CtrlStatus|" + label + "|");
    EXPECT_TRUE(Eventually([&] { return Item(KRO_ITEM_CONTROLLER_STATUS) == label; })) << label;
  } else {
    EXPECT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0 && !fake.data1Open(); })) << label;
  }
}

// Eight threads connect while eight others command, all let go at once, round after round:
// the first connect opens the link, the others wait for it and then find the link up.
TEST(ConcurrentConnects, OneOpensTheLinkAndTheOthersFindItUp) {
  FakeController fake;
  for (int round = 0; round < 20; ++round) {
    const std::string label = "round" + std::to_string(round);
    ASSERT_EQ(KRO_SockDisconnect(), KRO_OK);
    ASSERT_TRUE(Eventually([&] { return fake.openCommandConnections() == 0; }));
    const int connectionsBefore = fake.commandConnections();
    const std::size_t sentBefore = fake.commands().size();

    Crowd crowd;
    crowd.add(8, [&] { return std::vector<uint32_t>{KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0)}; });
    crowd.add(8, [] { return Compiles(10); });
    const auto codes = crowd.run();

    std::vector<uint32_t> connects;
    for (int i = 0; i < 8; ++i) connects.push_back(codes[i][0]);
    EXPECT_EQ(std::count(connects.begin(), connects.end(), KRO_OK), 1) << label;
    EXPECT_EQ(std::count(connects.begin(), connects.end(), KRO_E_ALREADY_CONNECTED), 7) << label;
    for (std::size_t i = 8; i < codes.size(); ++i) {
      for (const uint32_t code : codes[i]) EXPECT_EQ(kCommandCodes.count(code), 1u) << label << ": " << code;
    }
    EXPECT_EQ(fake.commandConnections() - connectionsBefore, 1) << label << ": one command channel opened";
    const auto sent = fake.commands();
    const std::vector<std::string> thisRound(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end());
    EXPECT_EQ(Count(thisRound, "GetVeskInfo|5|0|"), 1u) << label << ": the settings exchanged once";
    EXPECT_EQ(ProcessLink().state(), 1) << label;
    ExpectConsistent(fake, label);
  }
}

// Connects and disconnects on several threads at once, with commands beside them: every call
// returns one of its documented codes, and the link ends up whole, open or closed.
TEST(ConcurrentConnects, ConnectsAndDisconnectsAtOnceLeaveAWholeLink) {
  FakeController fake;
  for (int round = 0; round < 20; ++round) {
    const std::string label = "round" + std::to_string(round);
    Crowd crowd;
    crowd.add(4, [&] {
      std::vector<uint32_t> codes;
      for (int i = 0; i < 3; ++i) codes.push_back(KRO_SockConnect("127.0.0.1", fake.port().c_str(), 0));
      return codes;
    });
    crowd.add(4, [] {
      std::vector<uint32_t> codes;
      for (int i = 0; i < 3; ++i) codes.push_back(KRO_SockDisconnect());
      return codes;
    });
    crowd.add(8, [] { return Compiles(10); });
    const auto codes = crowd.run();
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const std::set<uint32_t> allowed = i < 4   ? std::set<uint32_t>{KRO_OK, KRO_E_ALREADY_CONNECTED}
                                         : i < 8 ? std::set<uint32_t>{KRO_OK}
                                                 : kCommandCodes;
      for (const uint32_t code : codes[i]) {
        EXPECT_EQ(allowed.count(code), 1u) << label << ": thread " << i << ": " << code;
      }
    }
    ExpectConsistent(fake, label);
  }
}

// A host's handler that, once, calls one of the link functions from inside itself: when the
// diagnostic line or the event that names `marker` comes.
struct Reentry {
  std::function<uint32_t()> call;
  std::string marker;
  std::promise<uint32_t> result;
  std::atomic<bool> called{false};

  void Run() {
    if (!called.exchange(true)) result.set_value(call());
  }
  static void KRO_CALL OnLine(void* user, const char* line, uint32_t length) {
    auto* self = static_cast<Reentry*>(user);
    if (std::string_view(line, length).find(self->marker) != std::string_view::npos) self->Run();
  }
  static void KRO_CALL OnEvent(void* user, uint32_t, const char*, const char* text, uint32_t length) {
    auto* self = static_cast<Reentry*>(user);
    if (std::string_view(text, length).find(self->marker) != std::string_view::npos) self->Run();
  }
};

// The link functions called from inside the host's handlers, on the listener thread that a
// connect would have to wait for, and on a host thread writing a diagnostic line: each is
// refused and changes nothing. With the state set to 0 by the host (from the handler itself,
// here), a connect would open a new link and wait for the very listener it runs on to end.
TEST(HandlerReentry, LinkFunctionsAreRefusedInsideEitherHandler) {
  enum class Route { kEvent, kListenerLine, kHostLine };
  FakeController fake;
  const std::string port = fake.port();
  const std::function<uint32_t()> connect = [&] { return KRO_SockConnect("127.0.0.1", port.c_str(), 0); };
  const std::function<uint32_t()> disconnect = [] { return KRO_SockDisconnect(); };
  const std::function<uint32_t()> probe = [] { return KRO_IsSockConnect(); };
  const std::function<uint32_t()> connectAfresh = [&] {
    KRO_SetCtrInfo(KRO_ITEM_CONNECTION_STATE, "0", 1);
    return connect();
  };
  const struct {
    const char* label;
    Route route;
    bool stateZero;  // set to 0 by the host before the call
    std::function<uint32_t()> call;
  } cases[] = {
      {"connect in the event handler", Route::kEvent, false, connect},
      {"connect in the event handler, state 0", Route::kEvent, true, connectAfresh},
      {"disconnect in the event handler", Route::kEvent, false, disconnect},
      {"probe in the event handler", Route::kEvent, false, probe},
      {"connect in the listener's line", Route::kListenerLine, false, connect},
      {"connect in the listener's line, state 0", Route::kListenerLine, true, connectAfresh},
      {"disconnect in the listener's line", Route::kListenerLine, false, disconnect},
      {"probe in the listener's line", Route::kListenerLine, false, probe},
      {"connect in a host thread's line", Route::kHostLine, false, connect},
      {"disconnect in a host thread's line", Route::kHostLine, false, disconnect},
  };
  for (const auto& c : cases) {
    KRO_SockDisconnect();
    ASSERT_EQ(KRO_SockConnect("127.0.0.1", port.c_str(), 0), KRO_OK) << c.label;
    const int connections = fake.commandConnections();
    Reentry reentry;
    reentry.call = c.call;
    std::future<uint32_t> result = reentry.result.get_future();
    if (c.route == Route::kHostLine) {
      // GetPrgInfo kind 2 writes the messages it hands out as a line, on the caller's thread.
      reentry.marker = "message:reenter";
      fake.push("TaskMessage|T|reenter|");
      ASSERT_TRUE(Eventually([] {
        const StatusState status = StatusNow();
        return status.tasks.size() == 1 && !status.tasks[0].messages.empty();
      }));
      ASSERT_EQ(KRO_SetDiagnosticHandler(&Reentry::OnLine, &reentry), KRO_OK);
      char messages[16];
      uint32_t n = 0;
      EXPECT_EQ(KRO_GetPrgInfo("T", KRO_PRGINFO_MESSAGES, messages, &n), KRO_OK) << c.label;
    } else {
      reentry.marker = "reenter";
      if (c.route == Route::kEvent) {
        ASSERT_EQ(KRO_SetEventHandler(&Reentry::OnEvent, &reentry), KRO_OK);
      } else {
        ASSERT_EQ(KRO_SetDiagnosticHandler(&Reentry::OnLine, &reentry), KRO_OK);
      }
      fake.push("CtrlStatus|reenter|");
    }
    const bool returned = result.wait_for(5s) == std::future_status::ready;
    // Removed before the handler's data goes; a removal waits for a call in progress.
    KRO_SetEventHandler(nullptr, nullptr);
    KRO_SetDiagnosticHandler(nullptr, nullptr);
    ASSERT_TRUE(returned) << c.label << ": the handler's call did not return";
    EXPECT_EQ(result.get(), KRO_E_INVALID_ARGUMENT) << c.label;
    EXPECT_EQ(fake.commandConnections(), connections) << c.label << ": no link was opened";
    if (c.stateZero) {
      EXPECT_EQ(ProcessLink().state(), 0) << c.label;
    } else {
      EXPECT_EQ(ProcessLink().state(), 1) << c.label;
      EXPECT_EQ(KRO_RtCompile("main"), KRO_OK) << c.label;
      EXPECT_EQ(KRO_IsSockConnect(), KRO_OK) << c.label;
    }
  }
  EXPECT_EQ(KRO_SockDisconnect(), KRO_OK);
}

// A controller whose every answer to `word` is new: "<word>|00000000|answer-N|" for its N-th.
std::shared_ptr<std::atomic<int>> AnswerAfresh(FakeController& fake, const std::string& word) {
  auto answered = std::make_shared<std::atomic<int>>(0);
  fake.on(word, [word, answered](const std::string&, FakeConnection& c) {
    c.reply(word + "|00000000|answer-" + std::to_string(++*answered) + "|");
  });
  return answered;
}

std::string Answer(int n) { return "answer-" + std::to_string(n); }

class HeldReply : public LinkTest {};

// A thread holds a reply (its buffer was too small) and ends without retrying. The threads
// after it, glibc's first among them with the very id of the one that ended, each make the
// same call: each sends its own command and gets its own answer.
TEST_F(HeldReply, NeverReachesANewThreadWithTheEndedThreadsId) {
  Connect(fake);
  const auto answered = AnswerAfresh(fake, "Command");
  std::thread::id holderId;
  std::thread holder([&] {
    holderId = std::this_thread::get_id();
    uint32_t n = 0;
    EXPECT_EQ(KRO_CommandSized("Echo", nullptr, 0, &n), KRO_E_BUFFER_TOO_SMALL);
  });
  holder.join();
  ASSERT_EQ(*answered, 1);

  bool reused = false;
  for (int i = 0; i < 64 && !reused; ++i) {
    std::thread next([&] {
      reused = std::this_thread::get_id() == holderId;
      const int before = *answered;
      char reply[32];
      uint32_t n = 0;
      EXPECT_EQ(KRO_CommandSized("Echo", reply, sizeof reply, &n), KRO_OK);
      EXPECT_EQ(*answered, before + 1) << "thread " << i << " sent its command";
      EXPECT_EQ(std::string(reply, n), Answer(before + 1)) << "thread " << i;
    });
    next.join();
  }
#if defined(__GLIBC__)
  EXPECT_TRUE(reused) << "no thread was given the ended thread's id: the case was not tried";
#endif
}

// A held reply answers only the same thread's very next call, and only when that call is the
// same request: any other call in between, whether it talks to the controller or not, ends it.
TEST_F(HeldReply, AnswersOnlyTheRetryOfTheSameCall) {
  Connect(fake);
  const auto answered = AnswerAfresh(fake, "GetVeskInfo");
  char buffer[32];
  uint32_t n = 0;
  const struct {
    const char* label;
    std::function<void()> between;
    bool held;  // the retry is answered from the hold
  } cases[] = {
      {"nothing between", [] {}, true},
      {"the result text", [] { KRO_GetResultText(KRO_E_BUFFER_TOO_SMALL, nullptr, 0, nullptr); }, true},
      {"the same function, another sub-index",
       [&] { EXPECT_EQ(KRO_GetCtrInfoSized(40, 3, buffer, sizeof buffer, &n), KRO_OK); }, false},
      {"the same function, another item",
       [&] { EXPECT_EQ(KRO_GetCtrInfoSized(41, 2, buffer, sizeof buffer, &n), KRO_OK); }, false},
      {"a local item", [&] { EXPECT_EQ(KRO_GetCtrInfo(KRO_ITEM_LAST_ERROR_CODE, 0, buffer, &n), KRO_OK); }, false},
      {"a command refused for its arguments", [] { EXPECT_EQ(KRO_RtCompile(nullptr), KRO_E_INVALID_ARGUMENT); }, false},
      {"a command", [] { EXPECT_EQ(KRO_RtCompile("main"), KRO_OK); }, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(KRO_GetCtrInfoSized(40, 2, nullptr, 0, &n), KRO_E_BUFFER_TOO_SMALL) << c.label;
    const int heldAnswer = *answered;
    c.between();
    const int before = *answered;
    ASSERT_EQ(KRO_GetCtrInfoSized(40, 2, buffer, sizeof buffer, &n), KRO_OK) << c.label;
    if (c.held) {
      EXPECT_EQ(std::string(buffer, n), Answer(heldAnswer)) << c.label;
      EXPECT_EQ(*answered, before) << c.label << ": answered from the hold";
    } else {
      EXPECT_EQ(*answered, before + 1) << c.label << ": asked afresh";
      EXPECT_EQ(std::string(buffer, n), Answer(before + 1)) << c.label;
    }
  }
}

}  // namespace
}  // namespace kro::testing
