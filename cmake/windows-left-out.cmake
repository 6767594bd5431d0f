# The targets a Windows build leaves out, each for its reason; every other target builds there
# (docs/windows.md). The lists that define these targets skip the ones named here.
set(KRO_NOT_ON_WINDOWS)
if(WIN32)
  list(APPEND KRO_NOT_ON_WINDOWS
    # The stress and soak program forks (fork, waitpid) and counts the process's threads and
    # descriptors through /proc, to see that connect cycles leave none behind.
    kro_stress
    # The simulator's own tests talk to it over raw POSIX sockets (sim/tests/raw_client.h);
    # the simulator is tested under Wine through the end-to-end tests and kroctl instead.
    kro_sim_tests
    # The deadline tests stand up silent peers with POSIX sockets, and each waits out a
    # 10-second deadline, which the Windows build shares with the POSIX one (tcp_channel.cpp).
    kro_slow_tests
    # kro-view is a POSIX program (getrandom, /proc/self/exe) whose tests drive Chromium.
    kro-view)
  # Nor are the benchmarks: Google Benchmark and OpenSSL (their baselines) have no MinGW build.
  if(KRO_BUILD_BENCH)
    message(FATAL_ERROR "The benchmarks are not built for Windows (no Google Benchmark or OpenSSL for MinGW)")
  endif()
endif()
