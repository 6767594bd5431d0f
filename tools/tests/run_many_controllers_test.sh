#!/usr/bin/env bash
# kroctl on several controllers at once: two simulators, a port where nothing listens and a
# peer that takes the connection but never greets. Each controller's answer is its own and
# carries its HOST:PORT (text) or "host" (JSON), a failure says why and makes the exit status
# non-zero, a hosts file names them as -H does, --connect-timeout bounds the connect, a usage
# error is told once, a password is read once for all, a project travels to every controller,
# and the commands that stream or write into one local directory take one controller only.
#
# usage: run_many_controllers_test.sh KROCTL KRO_SIM
set -u
kroctl=$1
source "$(dirname "$0")/sim_fixture.sh"
start_sim "$2"
a=127.0.0.1:$port
start_more_sim "$2" second
b=127.0.0.1:$more_port

# A socket bound but not listening (connects to it are refused) and one listening that never
# accepts, so its handshakes complete and no greeting ever comes. Bounded: it ends on its own.
python3 -c '
import socket, sys, time
dead = socket.socket()
dead.bind(("127.0.0.1", 0))
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(16)
print(dead.getsockname()[1], silent.getsockname()[1], flush=True)
time.sleep(120)
' >"$work/peers" &
more_pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/peers" ] && break; sleep 0.05; done
read -r dead_port silent_port <"$work/peers"
down=127.0.0.1:$dead_port
silent=127.0.0.1:$silent_port

# Each simulator keeps a value of its own, so an answer shows which controller gave it.
"$kroctl" -H "$a" set 40 first && "$kroctl" -H "$b" set 40 second || { echo "kroctl set 40 failed" >&2; exit 1; }

sorted() { printf '%s\n' "$@" | LC_ALL=C sort; }
refused="connection refused \\(0x90000012\\): command channel to $down: connection refused [^"$'\n'"]*"
no_program="controller code 0xA0000003: no program nothere"

# expect_each STATUS STDOUT STDERR_REGEX ARGS...: the exit status, standard output in sorted
# order exactly, and standard error in sorted order matching the whole of STDERR_REGEX. The
# controllers finish in any order; each one's lines are its own.
expect_each() {
  local want_status=$1 want_out=$2 pattern=$3
  shift 3
  run "$@"
  local got_out got_err
  got_out=$(sorted "$out" | sed '/^$/d')
  got_err=$(sorted "$err" | sed '/^$/d')
  local name="kroctl $* (want status $want_status, stdout '$want_out', stderr matching '$pattern')"
  if [ "$status" -eq "$want_status" ] && [ "$got_out" == "$want_out" ] && [[ $got_err =~ ^$pattern$ ]]; then
    pass "$name"
  else
    fail "$name"
  fi
}

# ---- One command on several controllers --------------------------------------------------
expect_each 1 "$(sorted "$a first" "$b second")" "$down kroctl: connect to $down: $refused" \
  -H "$a" -H "$down" -H "$b" info 40
expect_each 0 "$(sorted "$a alive" "$b alive")" '' -H "$a" -H "$b" ping
# A command that prints nothing on success says "ok" for each controller.
expect_each 0 "$(sorted "$a ok" "$b ok")" '' -H "$a" -H "$b" reset-motion
# A refusal comes with each controller's own reason.
expect_each 1 '' "$(sorted "$a kroctl: compile nothere: $no_program" "$b kroctl: compile nothere: $no_program")" \
  -H "$a" -H "$b" compile nothere
run -H "$a" -H "$b" info
check "each controller's lines stand together" \
  [ "$status" -eq 0 -a "$(printf '%s\n' "$out" | wc -l)" -eq 10 -a "$(cut -d' ' -f1 <<<"$out" | uniq | wc -l)" -eq 2 ]

# ---- --json: one object a line, each with its controller ---------------------------------
run --json -H "$a" -H "$down" -H "$b" info 40
check "--json names the controller in every object, failures on standard error" python3 -c '
import json, sys
out = [json.loads(line) for line in sys.argv[1].splitlines()]
err = [json.loads(line) for line in sys.argv[2].splitlines()]
a, b, down = sys.argv[3:6]
assert int(sys.argv[6]) == 1
assert sorted(out, key=lambda o: o["host"]) == sorted([
    {"host": a, "item": 40, "subindex": 0, "value": "first"},
    {"host": b, "item": 40, "subindex": 0, "value": "second"}], key=lambda o: o["host"]), out
assert all(list(o)[0] == "host" for o in out + err), out + err
assert len(err) == 1 and err[0]["host"] == down and err[0]["code"] == 0x90000012, err
assert err[0]["name"] == "KRO_E_CONNECTION_REFUSED" and err[0]["text"].startswith("connect to " + down + ": "), err
' "$out" "$err" "$a" "$b" "$down" "$status"

# ---- --hosts-file ------------------------------------------------------------------------
# One HOST:PORT a line; a host without a port takes --port (the first simulator's here).
printf '# the cell\n\n%s\n  127.0.0.1   # takes --port\n%s\n' "$down" "$b" >"$work/cell.hosts"
expect_each 1 "$(sorted "$a first" "$b second")" "$down kroctl: connect to $down: $refused" \
  --hosts-file "$work/cell.hosts" info 40
printf '%s\n' "$b" >"$work/one.hosts"
expect_each 0 "$(sorted "$a first" "$b second")" '' -H "$a" --hosts-file "$work/one.hosts" info 40
printf '# nobody\n\n' >"$work/empty.hosts"
printf '%s\ncell-2:99999\n' "$a" >"$work/bad.hosts"
printf '%s\n' "$a" >"$work/again.hosts"
while IFS='|' read -r pattern args; do
  # shellcheck disable=SC2086  # the arguments are words
  expect_error 2 "$pattern" $args
done <<EOF
^kroctl: info: --hosts-file: cannot read '$work/none.hosts'\$|--hosts-file $work/none.hosts info
^kroctl: info: --hosts-file: '$work/empty.hosts' names no controller\$|--hosts-file $work/empty.hosts info
^kroctl: info: the port of $work/bad.hosts line 2 must be a port number from 1 to 65535, not '99999'\$|--hosts-file $work/bad.hosts info
^kroctl: info: controller $a is named twice\$|-H $a --hosts-file $work/again.hosts info
^kroctl: info: --host names no host: ':1'\$|-H :1 info
EOF

# ---- --connect-timeout: a peer that never greets costs the deadline given ----------------
expect_error 1 "^kroctl: connect to $silent: no greeting from the controller before the deadline \\(0x90000014\\): command channel to $silent: no greeting within 500 ms\$" \
  -H "$silent" --connect-timeout 0.5 info
expect_each 1 "$a alive" "$silent kroctl: connect to $silent: .*: no greeting within 250 ms" \
  -H "$a" -H "$silent" --connect-timeout 0.25 ping
expect_error 2 "^kroctl: info: --connect-timeout must be a number of seconds greater than 0, not '0'\$" \
  --connect-timeout 0 info

# ---- A usage error is the command line's: told once, not for each controller --------------
expect_error 2 "^kroctl: info: ITEM must be a whole number, not 'abc'\$" -H "$a" -H "$down" -H "$b" info abc

# ---- The lock: the password is read once, for every controller ---------------------------
printf 'secret\n' >"$work/password"
input=$work/password expect_each 0 "$(sorted "$a ok" "$b ok")" '' -H "$a" -H "$b" lock
expect_each 0 "$(sorted "$a 1" "$b 1")" '' -H "$a" -H "$b" info 5
input=$work/password expect_each 0 "$(sorted "$a ok" "$b ok")" '' -H "$a" -H "$b" unlock
expect_each 0 "$(sorted "$a 0" "$b 0")" '' -H "$a" -H "$b" info 5

# ---- A project to every controller ------------------------------------------------------
mkdir -p "$work/projects/demo"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<Project>\n <Programs>\n  <Program TaskType="0" Name="main.bas" EncyptionCRC="0"/>\n </Programs>\n</Project>\n' \
  >"$work/projects/demo/demo.kroprj"
printf 'PRINT "cell"\n' >"$work/projects/demo/main.bas"
bytes=$(cat "$work"/projects/demo/* | wc -c)
summary() { printf '%s\n' "$1 directory: $work/projects/demo" "$1 files: 2" "$1 bytes: $bytes"; }
expect_each 0 "$(sorted "$(summary "$a")" "$(summary "$b")")" '' -q -H "$a" -H "$b" project download "$work/projects" demo
size=$(stat -c %s "$work/projects/demo/main.bas")
expect_each 0 "$(sorted "$a $size" "$b $size")" '' -H "$a" -H "$b" file info main.bas 1
for store in store second; do
  check "simulator $store holds the project's program" cmp -s "$work/projects/demo/main.bas" "$work/$store/project/main.bas"
done

# ---- What takes one controller only ------------------------------------------------------
streams="so it takes one controller, not 2"
while IFS='|' read -r pattern args; do
  # shellcheck disable=SC2086  # the arguments are words
  expect_error 2 "$pattern" -H "$a" -H "$b" $args
done <<EOF
^kroctl: watch: it streams what the controller reports as it arrives, $streams\$|watch
^kroctl: run: --follow streams the task's output as it arrives, $streams\$|run demo --follow
^kroctl: pull: it fetches the controller's files into one directory on this PC, $streams\$|pull $work/pulled
^kroctl: file upload: it fetches into one directory on this PC, $streams\$|file upload main.bas
^kroctl: project upload: it fetches into one project directory on this PC, $streams\$|project upload $work/projects demo
^kroctl: project new: it creates one project directory on this PC, $streams\$|project new $work/projects other
^kroctl: prg new: it changes one project on this PC, $streams\$|prg new $work/projects/demo extra.bas
EOF
check "a refused command left this PC alone" [ ! -e "$work/pulled" -a ! -e "$work/projects/other" ]

finish
