#!/usr/bin/env bash
# A Windows host that connects, runs a program, disconnects and returns must end promptly,
# every time: it is run RUNS times over against a native kro-sim, each run under a timeout.
#
# usage: run_host_exit_test.sh RUNS KRO_SIM KROCTL PROGRAM_FILE HOST_COMMAND...
#   HOST_COMMAND is run as HOST_COMMAND 127.0.0.1 PORT PROGRAM (PROGRAM is PROGRAM_FILE's
#   name without .bas), for example: wine64 host_exit.exe, or wine64 c_session.exe.
set -u
runs=$1 sim=$2 kroctl=$3 program_file=$4
shift 4
source "$(dirname "$0")/../../tools/tests/sim_fixture.sh"
start_sim "$sim"
program=$(basename "$program_file" .bas)
# A program that is still printing when the host disconnects: the listener is then reading.
expect 0 '' file download "$program_file"

# Generous for Wine's start on a busy machine; a host that hangs at its end never makes it.
limit=${KRO_HOST_EXIT_TIMEOUT:-30}
for i in $(seq 1 "$runs"); do
  status=0
  out=$(timeout --kill-after=5 "$limit" "$@" 127.0.0.1 "$port" "$program" 2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail "run $i of $*: did not exit within $limit s"
  elif [ "$status" -ne 0 ]; then
    fail "run $i of $*: exit status $status"
  elif ! grep -q '^KRO_SockDisconnect .*success' <<<"$out"; then
    # A program that did not start at all (a 32-bit one under a Wine without 32-bit support)
    # may end with status 0 and no output.
    fail "run $i of $*: no successful disconnect reported"
  else
    pass "run $i of $*"
  fi
done
finish
