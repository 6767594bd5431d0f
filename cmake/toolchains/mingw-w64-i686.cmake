# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686-posix). The
# exports use __stdcall there and keep their plain names (src/api/kro.def).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KRO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
