// The test programs' main: every test runs under a comma-decimal process locale, so that a
// number that reaches the wire through a locale-dependent conversion shows up as a failure.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    std::locale::global(std::locale("de_DE.UTF-8"));
  }
  return RUN_ALL_TESTS();
}
