#!/usr/bin/env bash
# The C example against the simulator, as its header comment tells a user to run it: the
# program is sent with kroctl, then c_session connects, compiles, runs, prints the program's
# output and disconnects, printing every result code as text.
#
# usage: run_c_example.sh C_SESSION KROCTL KRO_SIM EXAMPLES_DIR
set -u
c_session=$1 kroctl=$2
source "$(dirname "$0")/sim_fixture.sh"
start_sim "$3"
examples=$4

expect 0 '' file download "$examples/demo.bas"
status=0
out=$("$c_session" 127.0.0.1 "$port" demo 2>"$work/stderr") || status=$?
err=$(cat "$work/stderr")
check "c_session succeeds" [ "$status" -eq 0 ]
for call in KRO_SockConnect KRO_RtCompile KRO_RtRun KRO_SockDisconnect; do
  check "c_session reports $call as a success" grep -Eq "^$call +success \(0x00000000\)$" <<<"$out"
done
check "c_session prints the program's output" grep -q '^demo: ' <<<"$out"
check "c_session's output holds no diagnostic lines of the library" bash -c '! grep -q Read_Return_Info <<<"$1"' _ "$out"

# A failure is printed as text and ends the session with a non-zero status.
status=0
out=$("$c_session" 127.0.0.1 "$port" missing 2>"$work/stderr") || status=$?
check "c_session reports a refused compile and fails" \
  grep -Eq '^KRO_RtCompile +controller code 0xA0000003 \(0xA0000003\)$' <<<"$out"
check "c_session exits non-zero on a failure" [ "$status" -ne 0 ]
finish
