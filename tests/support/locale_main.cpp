// The test programs' main. Every test runs under a comma-decimal process locale, so that a
// number that reaches the wire through a locale-dependent conversion shows up as a failure.
// After each test the process's link and locale are put back to their initial state, so that
// the programs pass as one process as well as one process per test, and a test that leaks
// state into the next shows up.
#include <gtest/gtest.h>

#include "api/process_link.h"
#include "comma_locale.h"
#include "kro.h"

namespace {

class ResetLinkAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    kro::ProcessLink().reset();
    KRO_SetDiagnosticHandler(nullptr, nullptr);
    // The library's file operations set the user's default locale, as a test may too: the
    // next test starts under the comma-decimal one all the same.
    kro::testing::EnterCommaLocale();
  }
};

// Puts the process under the comma-decimal locale before the first test. Where the locale must
// exist and does not, the run fails: under "C" its tests would prove nothing about it. (A
// failure, not a fatal one: a fatal failure here would report every test as skipped, which
// CTest counts as no failure.)
class CommaLocaleForEveryTest : public ::testing::Environment {
  void SetUp() override {
    if (!kro::testing::EnterCommaLocale() && kro::testing::kCommaLocaleRequired) {
      ADD_FAILURE() << kro::testing::kCommaLocale << " cannot be set, and every test runs under it: run scripts/setup";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new CommaLocaleForEveryTest);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetLinkAfterEachTest);
  return RUN_ALL_TESTS();
}
