// The test programs' main. Every test runs under a comma-decimal process locale, so that a
// number that reaches the wire through a locale-dependent conversion shows up as a failure.
// After each test the process's link is put back to its initial state, so that the programs
// pass as one process as well as one process per test, and a test that leaks state into the
// next shows up.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "api/process_link.h"
#include "kro.h"

namespace {

class ResetLinkAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    kro::ProcessLink().reset();
    KRO_SetDiagnosticHandler(nullptr, nullptr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if defined(_WIN32)
  // The C runtime knows Windows' locale names; the C++ library of MinGW has named locales
  // other than "C" only in the C runtime, so the C-level conversions carry the comma here.
  std::setlocale(LC_ALL, "German_Germany.1252");
#else
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    std::locale::global(std::locale("de_DE.UTF-8"));
  }
#endif
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetLinkAfterEachTest);
  return RUN_ALL_TESTS();
}
