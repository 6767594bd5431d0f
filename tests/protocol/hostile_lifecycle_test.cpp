// The link's lifecycle against hosts and controllers that do not play along: a controller that
// greets and then falls silent, host threads that connect at once, handlers that connect, and
// threads that come and go between a sized call and its retry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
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
      {"payload cut short", 2, "0000001EGetVeskInfo|000", {"GetVeskInfo|5|0|", "SetVeskInfo|12|0", "GetVeskInfo|13|0|"}},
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

}  // namespace
}  // namespace kro::testing
