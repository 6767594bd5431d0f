// Two link handles in one process against two simulators, each driven by its own thread with
// its own listener: a task's output, a last error and a pushed file land on their own link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "handle_fixture.h"
#include "kro.h"
#include "kro_sim/simulator.h"
#include "link_fixture.h"
#include "sim_fixture.h"

namespace kro::e2e {
namespace {

using kro::testing::OwnedLink;

// One simulator with its own flash and PC directory, and a handle connected to it.
struct Controller {
  explicit Controller(const std::filesystem::path& root) : root(root) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "pc");
    kro::sim::SimulatorOptions options;
    options.storeDirectory = (root / "flash").string();
    simulator = std::make_unique<kro::sim::Simulator>(options);
    simulator->start();
  }
  ~Controller() {
    link.reset();
    simulator.reset();
    std::filesystem::remove_all(root);
  }
  uint32_t connect() {
    link = std::make_unique<OwnedLink>();
    return KRO_LinkSockConnect(*link, "127.0.0.1", std::to_string(simulator->commandPort()).c_str(), 0);
  }
  uint32_t download(const std::string& name, const std::string& source) {
    std::ofstream(root / "pc" / name, std::ios::binary) << source;
    return KRO_LinkFileDownload(*link, (root / "pc").string().c_str(), name.c_str());
  }
  std::string prgInfo(const char* program, uint32_t kind) {
    char info[4096];
    uint32_t length = 0;
    const uint32_t r = KRO_LinkGetPrgInfoSized(*link, program, kind, info, sizeof info, &length);
    if (r == KRO_E_NO_TASK_MESSAGES) return "";
    return r == KRO_OK ? std::string(info, length) : "<failed>";
  }

  std::filesystem::path root;
  std::unique_ptr<kro::sim::Simulator> simulator;
  std::unique_ptr<OwnedLink> link;
};

std::filesystem::path Root(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("kro-e2e-handles-" + std::to_string(::getpid()) + "-" + name);
}

// What one thread does with its own controller; its checks name the link.
void Drive(Controller& c, const std::string& me, const std::string& failing, const std::string& failingSource,
           uint32_t refusal, const std::string& reason) {
  SCOPED_TRACE("link " + me);
  ASSERT_EQ(c.download(me + ".bas", "PRINT \"from " + me + "\"\n"), KRO_OK);
  ASSERT_EQ(KRO_LinkRtCompile(*c.link, me.c_str()), KRO_OK);
  ASSERT_EQ(KRO_LinkRtRun(*c.link, me.c_str()), KRO_OK);
  EXPECT_TRUE(Eventually([&] { return c.prgInfo(me.c_str(), KRO_PRGINFO_STATE) == "3"; }));
  EXPECT_EQ(c.prgInfo(me.c_str(), KRO_PRGINFO_MESSAGES), "from " + me + "\n");

  if (!failingSource.empty()) {
    ASSERT_EQ(c.download(failing + ".bas", failingSource), KRO_OK);
  }
  EXPECT_EQ(KRO_LinkRtCompile(*c.link, failing.c_str()), refusal);
  // The controller's reason joins the refusal, on this link and this thread.
  EXPECT_NE(c.link->detail(5000).find(reason), std::string::npos) << c.link->detail();

  const std::string pulled = (c.root / "pulled").string();
  uint64_t total = 0;
  ASSERT_EQ(KRO_LinkGetKROFiles(*c.link, pulled.c_str(), &total), KRO_OK);
  EXPECT_TRUE(Eventually([&] { return c.link->item(KRO_ITEM_RECEIVED_BYTES) == std::to_string(total); }));
}

TEST(HandlesEndToEnd, TwoControllersFromTwoThreadsKeepTheirResultsApart) {
  Controller a(Root("a"));
  Controller b(Root("b"));
  ASSERT_EQ(a.connect(), KRO_OK);
  ASSERT_EQ(b.connect(), KRO_OK);

  std::thread first([&] { Drive(a, "alpha", "missing", "", kSimNotFound, "missing"); });
  std::thread second(
      [&] { Drive(b, "beta", "broken", "x = 1\nWHILE x < 3\nx = x + 1\n", kSimCompileError, "WHILE without WEND"); });
  first.join();
  second.join();

  // Each last error is its own controller's.
  EXPECT_EQ(a.link->item(KRO_ITEM_LAST_ERROR_CODE), "A0000003");
  EXPECT_EQ(b.link->item(KRO_ITEM_LAST_ERROR_CODE), "A0000005");
  // Each task's output and state are known to its own link only.
  EXPECT_EQ(a.prgInfo("beta", KRO_PRGINFO_STATE), "0");
  EXPECT_EQ(b.prgInfo("alpha", KRO_PRGINFO_STATE), "0");
  // Each pushed file reached its own link's directory.
  EXPECT_TRUE(std::filesystem::exists(a.root / "pulled" / "alpha.bas"));
  EXPECT_FALSE(std::filesystem::exists(a.root / "pulled" / "beta.bas"));
  EXPECT_TRUE(std::filesystem::exists(b.root / "pulled" / "beta.bas"));
  EXPECT_FALSE(std::filesystem::exists(b.root / "pulled" / "alpha.bas"));
  // The process link saw none of it.
  EXPECT_EQ(KRO_IsSockConnect(), KRO_E_LINK_DOWN);
}

TEST(HandlesEndToEnd, AControllerThatStopsLeavesTheOtherLinkUp) {
  Controller a(Root("stop-a"));
  Controller b(Root("stop-b"));
  ASSERT_EQ(a.connect(), KRO_OK);
  ASSERT_EQ(b.connect(), KRO_OK);
  a.simulator->stop();
  EXPECT_TRUE(Eventually([&] { return a.link->item(KRO_ITEM_CONNECTION_STATE) == "<failed>"; }));
  EXPECT_EQ(KRO_LinkIsSockConnect(*b.link), KRO_OK);
  EXPECT_EQ(b.download("still.bas", "PRINT 1\n"), KRO_OK);
}

}  // namespace
}  // namespace kro::e2e
