# Shared part of the MinGW-w64 cross toolchains. The including file sets KRO_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
#
# Debian's posix-threads flavour of the compilers is used: std::thread, std::mutex and
# std::condition_variable need it (the win32 flavour has no C++11 threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)

set(CMAKE_C_COMPILER ${KRO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KRO_MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW sysroot only, never from the host's /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${KRO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config too: the host's .pc files describe host libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KRO_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The programs run under Wine; ctest and gtest_discover_tests start them through it.
find_program(KRO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KRO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KRO_WINE})
endif()

# The runtime DLLs of the compiler (libstdc++, libgcc, winpthreads) are linked in, so that
# kro.dll, the tools and the tests need nothing beside them but QelEncryption.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# What the project needs beyond the sysroot (the host's header-only Boost, GoogleTest built
# from source) is set up right after project(): see windows-deps.cmake.
set(CMAKE_PROJECT_kro_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
