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

# QelEncryption needs libsodium, which Debian does not build for MinGW. Without it, a stand-in
# of the same name and exports is linked (qel-standin/), and a QelEncryption.dll built with
# libsodium is put beside kro.dll where encryption is wanted.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SODIUM QUIET IMPORTED_TARGET libsodium)
endif()
if(NOT SODIUM_FOUND)
  message(STATUS "No libsodium for ${CMAKE_SYSTEM_PROCESSOR} Windows: linking the QelEncryption stand-in")
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/qel-standin ${CMAKE_BINARY_DIR}/qel-standin)
  set(KRO_QEL_STANDIN ON)
endif()
