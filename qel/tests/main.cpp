// The test program's main. Like the rest of the project's tests these run under a
// comma-decimal process locale, so a digest that went through a locale-dependent conversion
// would show it.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) std::locale::global(std::locale("de_DE.UTF-8"));
  return RUN_ALL_TESTS();
}
