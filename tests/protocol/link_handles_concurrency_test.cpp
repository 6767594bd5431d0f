// Several link handles driven at once: a fault on one link never reaches another, and many
// links under many threads with reconnects racing never give a result of the wrong link.
// These are the tests to run under ThreadSanitizer (the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller.h"
#include "handle_fixture.h"
#include "kro.h"
#include "link_fixture.h"

namespace kro::testing {
namespace {

// Answers the free command with its own text, so that every answer names what was asked.
void Echo(const std::string& payload, FakeConnection& connection) {
  std::string asked = payload.substr(std::string("Command|").size());
  asked = asked.substr(0, asked.find('|'));
  connection.reply("Command|00000000|" + asked + "|");
}

// The free command `text` on `link`: KRO_OK only with the exact echo.
uint32_t Ask(KRO_Link* link, const std::string& text, bool& exact) {
  char reply[128];
  uint32_t length = 0;
  const uint32_t r = KRO_LinkCommandSized(link, text.c_str(), reply, sizeof reply, &length);
  exact = r != KRO_OK || std::string(reply, length) == text;
  return r;
}

// ---- A fault on one link, the other exact ------------------------------------------------

struct Fault {
  const char* what;
  // Scripts the faulty link's controller.
  std::function<void(FakeController&)> script;
  // Acts on the faulty link (from the test's thread) while the other link is busy; returns
  // when the fault has happened, with the thread still inside the faulty link, if any.
  std::function<std::thread(OwnedLink&, FakeController&)> strike;
};

TEST(HandleFaults, AFaultOnOneLinkLeavesTheOtherLinksExchangesExact) {
  auto release = std::make_shared<Latch>();
  const Fault faults[] = {
      {"the peer drops mid-reply",
       [](FakeController& fake) {
         fake.on("Command", [](const std::string&, FakeConnection& c) {
           c.raw("00000020Command|000");
           c.close(Drop::kReset);
         });
       },
       [](OwnedLink& link, FakeController&) -> std::thread {
         bool exact = false;
         EXPECT_EQ(Ask(link, "cut", exact), KRO_E_COMMUNICATION);
         return std::thread();
       }},
      {"a hostile reply",
       [](FakeController& fake) {
         fake.on("Command", [](const std::string&, FakeConnection& c) { c.raw("ZZZZZZZZ|garbage|"); });
       },
       [](OwnedLink& link, FakeController&) -> std::thread {
         bool exact = false;
         EXPECT_EQ(Ask(link, "hostile", exact), KRO_E_COMMUNICATION);
         return std::thread();
       }},
      {"a slow reply holding its send lock",
       [release](FakeController& fake) {
         fake.on("Command", [release](const std::string& payload, FakeConnection& c) {
           release->wait();
           Echo(payload, c);
         });
       },
       [](OwnedLink& link, FakeController& fake) -> std::thread {
         // The slow exchange holds the faulty link's command channel; a second caller there
         // gives up after the handle's send-lock wait.
         std::thread slow([&] {
           bool exact = false;
           EXPECT_EQ(Ask(link, "slow", exact), KRO_OK);
           EXPECT_TRUE(exact);
         });
         EXPECT_TRUE(fake.waitForCommands(5));
         bool exact = false;
         EXPECT_EQ(Ask(link, "queued", exact), KRO_E_SEND_LOCK_BUSY);
         return slow;  // returns once the test opens the latch
       }},
      {"a disconnect",
       [](FakeController& fake) { fake.on("Command", Echo); },
       [](OwnedLink& link, FakeController&) -> std::thread {
         EXPECT_EQ(KRO_LinkSockDisconnect(link), KRO_OK);
         return std::thread();
       }},
      {"a destroy under a blocked call",
       [](FakeController& fake) { fake.silent("Command"); },
       [](OwnedLink& link, FakeController& fake) -> std::thread {
         std::thread blocked([&link] {
           bool exact = false;
           EXPECT_EQ(Ask(link, "never", exact), KRO_E_COMMUNICATION);
         });
         EXPECT_TRUE(fake.waitForCommands(5));
         EXPECT_EQ(KRO_LinkDestroy(link), KRO_OK);
         link.release();
         blocked.join();
         return std::thread();
       }},
  };

  for (const Fault& fault : faults) {
    FakeController faulty;
    FakeController steady;
    fault.script(faulty);
    steady.on("Command", Echo);
    const KRO_LinkOptions options = HandleOptionsWith(2000, 0, 100);
    OwnedLink a(&options);
    OwnedLink b(&options);
    ASSERT_EQ(KRO_LinkSockConnect(a, "127.0.0.1", faulty.port().c_str(), 0), KRO_OK) << fault.what;
    ASSERT_EQ(KRO_LinkSockConnect(b, "127.0.0.1", steady.port().c_str(), 0), KRO_OK) << fault.what;

    constexpr int kExchanges = 300;
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    Latch struck;
    std::thread other([&] {
      for (int n = 0; n < kExchanges; ++n) {
        // Half of the exchanges run before the fault, half while and after it happens.
        if (n == kExchanges / 2) struck.wait();
        bool exact = false;
        if (Ask(b, "B-" + std::to_string(n), exact) != KRO_OK || !exact) ++wrong;
        ++done;
      }
    });
    EXPECT_TRUE(Eventually([&] { return done.load() >= kExchanges / 2; })) << fault.what;
    std::thread inside = fault.strike(a, faulty);
    struck.open();
    other.join();
    // Only the slow reply leaves a thread inside its link, waiting for the latch.
    if (inside.joinable()) {
      release->open();
      inside.join();
    }
    EXPECT_EQ(wrong.load(), 0) << fault.what;
    EXPECT_EQ(b.item(KRO_ITEM_CONNECTION_STATE), "1") << fault.what;
  }
}

// ---- Many links, many threads, reconnects ----------------------------------------------------

TEST(HandleFaults, EightLinksUnderSixteenThreadsWithReconnectsNeverGiveAWrongResult) {
  constexpr int kLinks = 8;
  constexpr int kThreadsPerLink = 2;
  constexpr int kExchanges = 200;
  std::vector<std::unique_ptr<FakeController>> fakes;
  std::vector<std::unique_ptr<OwnedLink>> links;
  const KRO_LinkOptions options = HandleOptionsWith(2000, 2000, 200);
  for (int i = 0; i < kLinks; ++i) {
    fakes.push_back(std::make_unique<FakeController>());
    fakes.back()->on("Command", Echo);
    links.push_back(std::make_unique<OwnedLink>(&options));
    ASSERT_EQ(KRO_LinkSockConnect(*links.back(), "127.0.0.1", fakes.back()->port().c_str(), 0), KRO_OK);
  }

  std::atomic<int> wrong{0};
  std::atomic<int> unexpected{0};
  std::vector<std::atomic<int>> answered(kLinks);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLinks; ++i) {
    for (int t = 0; t < kThreadsPerLink; ++t) {
      threads.emplace_back([&, i, t] {
        KRO_Link* link = *links[i];
        for (int n = 0; n < kExchanges; ++n) {
          // The first thread of each link reconnects it now and then, under the other's
          // exchanges.
          if (t == 0 && n % 40 == 39) {
            KRO_LinkSockDisconnect(link);
            const uint32_t r = KRO_LinkSockConnect(link, "127.0.0.1", fakes[i]->port().c_str(), 0);
            if (r != KRO_OK && r != KRO_E_ALREADY_CONNECTED) ++unexpected;
          }
          bool exact = false;
          const std::string text = "L" + std::to_string(i) + "-T" + std::to_string(t) + "-" + std::to_string(n);
          const uint32_t r = Ask(link, text, exact);
          if (r == KRO_OK) {
            ++answered[i];
            if (!exact) ++wrong;
          } else if (r != KRO_E_NOT_CONNECTED && r != KRO_E_COMMUNICATION && r != KRO_E_SEND_LOCK_BUSY) {
            ++unexpected;
          }
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0) << "an answer of another exchange or another link";
  EXPECT_EQ(unexpected.load(), 0);
  for (int i = 0; i < kLinks; ++i) {
    EXPECT_GT(answered[i].load(), 0) << "link " << i;
    if (links[i]->item(KRO_ITEM_CONNECTION_STATE) != "1") {
      ASSERT_EQ(KRO_LinkSockConnect(*links[i], "127.0.0.1", fakes[i]->port().c_str(), 0), KRO_OK);
    }
    bool exact = false;
    EXPECT_EQ(Ask(*links[i], "last-" + std::to_string(i), exact), KRO_OK) << "link " << i;
    EXPECT_TRUE(exact) << "link " << i;
  }
}

}  // namespace
}  // namespace kro::testing
