// The comma-decimal locale that the tests put the process under, by this system's name for it,
// and a scope that puts a test under it and the process back as it found it.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace kro::testing {

#if defined(_WIN32)
// The C runtime's name for it. MinGW's C++ library knows no named locale but "C", so there a
// test sets the C locale only, which is the one the library's conversions would meet.
inline constexpr char kCommaLocale[] = "German_Germany.1252";
inline constexpr bool kCommaLocaleInCxx = false;
// A Windows without it skips the tests that need it rather than fail them.
inline constexpr bool kCommaLocaleRequired = false;
#else
inline constexpr char kCommaLocale[] = "de_DE.UTF-8";
inline constexpr bool kCommaLocaleInCxx = true;
// scripts/setup generates it: a machine without it fails these tests rather than pass them
// under a locale that proves nothing.
inline constexpr bool kCommaLocaleRequired = true;
#endif

// Sets the comma-decimal locale: the C locale, and the C++ global locale where the C++ library
// knows it. False, with the process left as it was, where this system lacks it.
inline bool EnterCommaLocale() {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, kCommaLocale) == nullptr) return false;
  if (kCommaLocaleInCxx) {
    try {
      std::locale::global(std::locale(kCommaLocale));
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, before.c_str());
      return false;
    }
  }
  return true;
}

// The process locale as a test found it, C and C++, put back when the scope ends, so that a
// test that changes it leaves the next test of a one-process run where it was.
class SavedLocale {
 public:
  SavedLocale() : c_(std::setlocale(LC_ALL, nullptr)) {}
  SavedLocale(const SavedLocale&) = delete;
  SavedLocale& operator=(const SavedLocale&) = delete;
  ~SavedLocale() {
    // The C++ one first: making a named locale global sets the C locale too.
    std::locale::global(cxx_);
    std::setlocale(LC_ALL, c_.c_str());
  }

 private:
  std::string c_;
  std::locale cxx_;
};

// A test under the comma-decimal locale: entered for the scope, and the locale found before
// put back after it. `entered()` says whether the system has the locale.
class CommaLocale {
 public:
  CommaLocale() : entered_(EnterCommaLocale()) {}
  bool entered() const { return entered_; }

 private:
  SavedLocale saved_;  // made before the locale is entered, undone after everything else
  bool entered_;
};

// The user's default locale as the environment gives it (LC_ALL), for the scope; only POSIX
// reads it. The variable is put back as it was, or removed again.
#if !defined(_WIN32)
class UserLocaleEnvironment {
 public:
  explicit UserLocaleEnvironment(const char* name) {
    if (const char* value = std::getenv("LC_ALL")) before_ = value;
    ::setenv("LC_ALL", name, 1);
  }
  UserLocaleEnvironment(const UserLocaleEnvironment&) = delete;
  UserLocaleEnvironment& operator=(const UserLocaleEnvironment&) = delete;
  ~UserLocaleEnvironment() {
    if (before_) {
      ::setenv("LC_ALL", before_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

 private:
  std::optional<std::string> before_;
};
#endif

}  // namespace kro::testing

// In a test body, after a CommaLocale `scope` is made: ends the test where the locale could not
// be entered, as a failure where the locale must exist, as a skip elsewhere.
#define KRO_REQUIRE_COMMA_LOCALE(scope)                                                  \
  do {                                                                                   \
    if (!(scope).entered()) {                                                            \
      if (::kro::testing::kCommaLocaleRequired)                                          \
        FAIL() << ::kro::testing::kCommaLocale << " cannot be set: run scripts/setup";   \
      GTEST_SKIP() << ::kro::testing::kCommaLocale << " is not installed";               \
    }                                                                                    \
  } while (0)
