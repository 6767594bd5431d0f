// Two links in one process, each against a controller of its own: every operation works on
// the link it is given and reaches nothing around it, the process's own link included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/connect.h"
#include "commands/queries.h"
#include "commands/settings.h"
#include "commands/simple_commands.h"
#include "link_fixture.h"
#include "transfer/pushed_files.h"
#include "wire/setting_items.h"

namespace kro::testing {
namespace {

FakeController::Options Locked() {
  FakeController::Options options;
  options.lockState = "1";
  return options;
}

std::string Setting(LinkState& link, std::int32_t item) {
  char value[64];
  uint32_t length = 0;
  if (GetCtrInfo(link, item, 0, Unsized(value, &length)) != KRO_OK) return "<failed>";
  return std::string(value, length);
}

TEST(TwoLinks, EachOperationWorksOnTheLinkItIsGiven) {
  FakeController fakeA;
  FakeController fakeB(Locked());
  LinkState linkA(PushedFileStorage());
  LinkState linkB(PushedFileStorage());
  ASSERT_EQ(SockConnect(linkA, "127.0.0.1", fakeA.port().c_str(), 0), KRO_OK);
  ASSERT_EQ(SockConnect(linkB, "127.0.0.1", fakeB.port().c_str(), 1), KRO_OK);
  EXPECT_EQ(linkA.lockFlag(), 0);
  EXPECT_EQ(linkB.lockFlag(), 1);
  EXPECT_EQ(ProcessLink().state(), 0) << "the process's own link is not touched";

  fakeA.reply("Compile", "Compile|00000000");
  fakeB.reply("Compile", "Compile|0000002A");
  EXPECT_EQ(RunSimpleCommand(linkA, SimpleCommand::kCompile, "a"), KRO_OK);
  EXPECT_EQ(RunSimpleCommand(linkB, SimpleCommand::kCompile, "b"), 0x2Au);
  EXPECT_EQ(fakeA.commandsAfterConnect(), std::vector<std::string>{"Compile|a|"});
  EXPECT_EQ(fakeB.commandsAfterConnect(), std::vector<std::string>{"Compile|b|"});
  EXPECT_EQ(fakeB.commands()[1], "SetVeskInfo|12|1") << "each connect wrote its own option";
  // A breakpoint is refused on the locked controller's link only.
  EXPECT_EQ(RunSimpleCommand(linkB, SimpleCommand::kDbBreakpoint, "b", 3), KRO_E_LOCKED);

  // What each controller pushes reaches its own link's status.
  fakeA.push("CtrlStatus|A-RUN|");
  fakeB.push("CtrlStatus|B-STOP|");
  EXPECT_TRUE(Eventually([&] { return Setting(linkA, setting::kControllerStatus) == "A-RUN"; }));
  EXPECT_TRUE(Eventually([&] { return Setting(linkB, setting::kControllerStatus) == "B-STOP"; }));
  EXPECT_EQ(Setting(linkA, setting::kData1Port), std::to_string(fakeA.data1Port()));
  EXPECT_EQ(Setting(linkB, setting::kData1Port), std::to_string(fakeB.data1Port()));

  // One link ending leaves the other up.
  fakeA.dropData1();
  EXPECT_TRUE(Eventually([&] { return linkA.state() == 0; }));
  EXPECT_EQ(linkB.state(), 1);
  EXPECT_EQ(RunSimpleCommand(linkA, SimpleCommand::kCompile, "a"), KRO_E_NOT_CONNECTED);
  EXPECT_EQ(RunSimpleCommand(linkB, SimpleCommand::kCompile, "b"), 0x2Au);
  EXPECT_EQ(SockDisconnect(linkB), KRO_OK);
  EXPECT_EQ(linkB.state(), 0);
}

}  // namespace
}  // namespace kro::testing
