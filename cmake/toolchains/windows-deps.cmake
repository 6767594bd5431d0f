# Run right after project(kro) in a MinGW-w64 cross build (the toolchain files name it): what
# the project needs that Debian packages for the host only.

# Boost: Asio, System, PropertyTree and String Algorithms are header-only, and the host's
# headers serve the cross compiler as they are. Only the boost folder is put on the include
# path, through a directory holding nothing but a link to it: /usr/include itself must not come
# before the MinGW headers.
set(KRO_HOST_BOOST /usr/include/boost CACHE PATH "Header-only Boost of the host, used by the cross build")
if(NOT EXISTS ${KRO_HOST_BOOST}/version.hpp)
  message(FATAL_ERROR "No Boost headers at ${KRO_HOST_BOOST} (Debian: libboost-dev)")
endif()
set(KRO_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/host-boost)
file(MAKE_DIRECTORY ${KRO_BOOST_INCLUDE})
file(CREATE_LINK ${KRO_HOST_BOOST} ${KRO_BOOST_INCLUDE}/boost SYMBOLIC)
set(Boost_INCLUDE_DIR ${KRO_BOOST_INCLUDE} CACHE PATH "" FORCE)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)

# Asio asks for the oldest Windows version to support; Windows 7 has everything it uses.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# GoogleTest is packaged for the host only: its sources (Debian's googletest package) are
# built here with the cross compiler, and find_package(GTest) is pointed at those targets.
# (This runs before the project declares its options: KRO_BUILD_TESTS is on unless set off.)
if(NOT DEFINED KRO_BUILD_TESTS OR KRO_BUILD_TESTS)
  set(KRO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built by the cross build")
  if(NOT EXISTS ${KRO_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources at ${KRO_GTEST_SOURCE} (Debian: googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KRO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(KRO_GTEST_CONFIG ${CMAKE_BINARY_DIR}/gtest-config)
  file(WRITE ${KRO_GTEST_CONFIG}/GTestConfig.cmake
       "# The targets GTest::gtest, GTest::gtest_main, GTest::gmock exist already (windows-deps.cmake).\n")
  file(WRITE ${KRO_GTEST_CONFIG}/GTestConfigVersion.cmake
       "set(PACKAGE_VERSION 1.12.1)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(GTest_DIR ${KRO_GTEST_CONFIG} CACHE PATH "" FORCE)
  set(GTest_DIR ${KRO_GTEST_CONFIG})

  # Tests are listed when ctest runs them, under Wine, not while building: a build needs no
  # Wine and no Wine prefix.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# QelEncryption needs libsodium, which Debian builds for the host only: a static libsodium is
# cross-built from Debian's source package into this build directory once
# (scripts/build-sodium-mingw; scripts/setup-windows makes it for both presets), and
# QelEncryption.dll links it in. zlib (for its CRC-32) is the MinGW package's, linked in too,
# so that kro.dll needs nothing beside it but QelEncryption.dll, and that nothing else.
set(KRO_SODIUM_DIR ${CMAKE_BINARY_DIR}/sodium CACHE PATH "Where the MinGW libsodium is cross-built and installed")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-sodium-mingw ${KRO_MINGW_TRIPLE} ${KRO_SODIUM_DIR}
                RESULT_VARIABLE KRO_SODIUM_FAILED)
if(KRO_SODIUM_FAILED)
  message(FATAL_ERROR "No libsodium for ${KRO_MINGW_TRIPLE}: scripts/build-sodium-mingw failed "
                      "(scripts/setup-windows installs what it needs)")
endif()
# Found here, while pkg-config looks in that directory: every try_compile reads the toolchain
# file again, which points pkg-config back at the sysroot alone.
set(ENV{PKG_CONFIG_LIBDIR} ${KRO_SODIUM_DIR}/prefix/lib/pkgconfig)
list(APPEND CMAKE_FIND_ROOT_PATH ${KRO_SODIUM_DIR}/prefix)  # where its libsodium.a is looked up
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KRO_MINGW_TRIPLE}/lib/pkgconfig)
# Its header would otherwise declare the functions as a DLL's.
add_compile_definitions(SODIUM_STATIC)
set(ZLIB_USE_STATIC_LIBS ON)
