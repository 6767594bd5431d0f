#!/usr/bin/env bash
# kroctl against a port on which nothing listens: the connect fails at once with one line
# naming the endpoint, the code and why.
#
# usage: run_unreachable_test.sh KROCTL KRO_SIM
set -u
kroctl=$1
source "$(dirname "$0")/sim_fixture.sh"
# A port that was just free: the simulator's, once it has stopped.
start_sim "$2"
stop_sim
expect_error 1 "^kroctl: connect to 127.0.0.1:$port: connection refused \(0x90000012\): command channel to 127.0.0.1:$port: connection refused .*$" info
finish
