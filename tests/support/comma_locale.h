// The comma-decimal locale that the tests put the process under, by this system's name for it.
#pragma once

namespace kro::testing {

#if defined(_WIN32)
// The C runtime's name for it. MinGW's C++ library knows no named locale but "C", so there a
// test sets the C locale only, which is the one the library's conversions would meet.
inline constexpr char kCommaLocale[] = "German_Germany.1252";
inline constexpr bool kCommaLocaleInCxx = false;
#else
inline constexpr char kCommaLocale[] = "de_DE.UTF-8";
inline constexpr bool kCommaLocaleInCxx = true;
#endif

}  // namespace kro::testing
