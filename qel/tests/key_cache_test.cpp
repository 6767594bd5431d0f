// The key cache: a key text is stretched once per salt in a process, however many files it
// seals or opens, and cached keys never open a file for the wrong key text.
#include <string>
#include <thread>
#include <vector>

#include "QelEncryption.h"
#include "internal.h"
#include "scratch.h"

namespace qel::testing {
namespace {

constexpr std::size_t kSaltAt = 5;
constexpr std::size_t kSaltBytes = 16;

class KeyCache : public Scratch {
 protected:
  // Key texts of their own per test, so that what another test in the same process cached
  // does not count here.
  std::string key(const std::string& name) const {
    return name + " of " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  bool seal(const std::string& from, const std::string& to, const std::string& key) {
    return Encrypt_File(path(from).c_str(), path(to).c_str(), key.c_str()) != 0;
  }
  bool open(const std::string& from, const std::string& to, const std::string& key) {
    return Decrypt_File(path(from).c_str(), path(to).c_str(), key.c_str()) != 0;
  }
  std::string salt(const std::string& name) { return get(name).value_or("").substr(kSaltAt, kSaltBytes); }
};

TEST_F(KeyCache, AProjectOfFiftyProgramsCostsOneDerivation) {
  const std::string projectKey = key("project key");
  constexpr int kPrograms = 50;
  for (int i = 0; i < kPrograms; ++i) put("p" + std::to_string(i) + ".bas", Pattern(100 + i, i));

  const std::uint64_t start = DerivationCount();
  for (int i = 0; i < kPrograms; ++i) ASSERT_TRUE(seal("p" + std::to_string(i) + ".bas", "p" + std::to_string(i) + ".enc", projectKey));
  EXPECT_EQ(DerivationCount() - start, 1u) << "sealing";

  // Opened in the process that sealed them: the key of their salt is already there.
  for (int i = 0; i < kPrograms; ++i) ASSERT_TRUE(open("p" + std::to_string(i) + ".enc", "o" + std::to_string(i), projectKey));
  EXPECT_EQ(DerivationCount() - start, 1u) << "opening in the sealing process";

  // As in another process: one derivation for the salt all fifty share.
  ForgetKeys();
  for (int i = 0; i < kPrograms; ++i) {
    ASSERT_TRUE(open("p" + std::to_string(i) + ".enc", "o" + std::to_string(i), projectKey));
    EXPECT_EQ(get("o" + std::to_string(i)), get("p" + std::to_string(i) + ".bas"));
  }
  EXPECT_EQ(DerivationCount() - start, 2u) << "opening in a fresh process";

  // A fresh process seals under a new salt, derived once.
  ASSERT_TRUE(seal("p0.bas", "again.enc", projectKey));
  ASSERT_TRUE(seal("p1.bas", "again 2.enc", projectKey));
  EXPECT_EQ(DerivationCount() - start, 3u);
  EXPECT_NE(salt("again.enc"), salt("p0.enc"));
  EXPECT_EQ(salt("again.enc"), salt("again 2.enc"));
}

TEST_F(KeyCache, ThreadsSealingWithANewKeyTextWaitForOneDerivation) {
  const std::string sharedKey = key("shared key");
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 4;
  for (int t = 0; t < kThreads; ++t) put("plain" + std::to_string(t), Pattern(70000, 100 + t));
  const std::uint64_t start = DerivationCount();
  std::vector<int> sealed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFilesEach; ++f)
        sealed[t] += seal("plain" + std::to_string(t), "sealed" + std::to_string(t) + "-" + std::to_string(f), sharedKey);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(DerivationCount() - start, 1u);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(sealed[t], kFilesEach) << t;
    for (int f = 0; f < kFilesEach; ++f) {
      ASSERT_TRUE(open("sealed" + std::to_string(t) + "-" + std::to_string(f), "opened", sharedKey));
      EXPECT_EQ(get("opened"), get("plain" + std::to_string(t)));
    }
  }
}

TEST_F(KeyCache, ACachedKeyOpensOnlyItsOwnKeyText) {
  put("plain", "PRINT 3\n");
  const std::string first = key("first");
  const std::string second = key("second");
  ASSERT_TRUE(seal("plain", "first.enc", first));
  ASSERT_TRUE(seal("plain", "second.enc", second));
  EXPECT_NE(salt("first.enc"), salt("second.enc")) << "each key text has a salt of its own";
  EXPECT_FALSE(open("first.enc", "opened", second));
  EXPECT_FALSE(open("second.enc", "opened", first));
  EXPECT_FALSE(get("opened").has_value());
  ASSERT_TRUE(open("first.enc", "opened", first));
  ASSERT_TRUE(open("second.enc", "opened", second));
}

// More key texts than the cache holds: the least recently used is derived again when it comes
// back, and every file still opens.
TEST_F(KeyCache, KeysPushedOutOfTheCacheAreDerivedAgain) {
  constexpr int kKeys = 33;  // one more than the cache's slots
  put("plain", Pattern(5000, 1));
  ForgetKeys();
  const std::uint64_t start = DerivationCount();
  for (int k = 0; k < kKeys; ++k) ASSERT_TRUE(seal("plain", "sealed" + std::to_string(k), key(std::to_string(k))));
  EXPECT_EQ(DerivationCount() - start, std::uint64_t{kKeys});

  // All but the oldest are still there; the newest pushed it out.
  for (int k = 1; k < kKeys; ++k) ASSERT_TRUE(open("sealed" + std::to_string(k), "opened", key(std::to_string(k))));
  EXPECT_EQ(DerivationCount() - start, std::uint64_t{kKeys});
  ASSERT_TRUE(open("sealed0", "opened", key("0")));
  EXPECT_EQ(DerivationCount() - start, std::uint64_t{kKeys} + 1);
  EXPECT_EQ(get("opened"), get("plain"));
}

}  // namespace
}  // namespace qel::testing
