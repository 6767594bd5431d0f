#!/usr/bin/env bash
# kroctl's commands against the simulator: exit status and output of every command, the help
# of every command, usage errors, controller refusals, the password read from standard input,
# projects sent and fetched back, the programs of a project changed on the PC and on the
# controller, and encryption on the PC with the round trip of an encrypted project. Each case
# is one line: the expected status, the expected output, the command.
#
# usage: run_kroctl_tests.sh KROCTL KRO_SIM
set -u
kroctl=$1
source "$(dirname "$0")/sim_fixture.sh"
start_sim "$2"

# A program whose every line is known: the debugger cases below name its lines.
mkdir -p "$work/src" "$work/back"
cat >"$work/src/count.bas" <<'BAS'
REM counts to 3, moves axis 1 and leaves its results in VR(0) and VR(1)
total = 0
FOR i = 1 TO 3
  total = total + i
  PRINT "step "; i; ": total "; total
NEXT i
VR(0) = total
SPEED 1, 1000
MOVE 1, 10
WAIT IDLE 1
GOSUB report
END
report:
  VR(1) = DPOS(1)
  PRINT "axis 1 at "; DPOS(1)
  RETURN
BAS
printf 'PRINT "unterminated\n' >"$work/src/broken.bas"
printf 'x = 0\nPRINT 1 / x\n' >"$work/src/fails.bas"
printf 'WAIT 100000\n' >"$work/src/slow.bas"
count_output=$'step 1: total 1\nstep 2: total 3\nstep 3: total 6\naxis 1 at 10'

# ---- Conventions: version, help for the tool and every command, usage errors -------------
expect_match 0 '^kroctl [0-9]+\.[0-9]+\.[0-9]+ \(libkro [0-9]+\.[0-9]+\.[0-9]+\)$' --version
expect_match 0 '^kroctl [0-9.]+ \(libkro [0-9.]+\)$' -V
run --help
commands=$(printf '%s\n' "$out" | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z-]*\( [a-z-]*\)\?\) .*/\1/p' |
           while read -r first second; do
             # A second word is part of the name only where it is a subcommand.
             if "$kroctl" "$first" "$second" --help 2>/dev/null | grep -q "^usage: kroctl $first $second"; then
               echo "$first $second"; else echo "$first"; fi
           done)
check "--help lists the commands" [ "$(printf '%s\n' "$commands" | wc -l)" -ge 40 ]
while read -r name; do
  # shellcheck disable=SC2086  # a name of two words is two arguments
  expect_match 0 "^usage: kroctl $name.*"$'\n'"Example(s)?:"$'\n'"  [^\n]*kroctl $name" $name --help
done <<<"$commands"
expect_match 0 '^usage: kroctl debug SUBCOMMAND' help debug
expect_match 0 '^usage: kroctl globals get' help globals get
expect_error 2 "^kroctl: unknown command 'frobnicate'" frobnicate
expect_error 2 "^kroctl: unknown command 'debug frobnicate'" debug frobnicate main
expect_error 2 '^kroctl: compile: missing arguments; usage: kroctl compile NAME$' compile
expect_error 2 '^kroctl: stop: too many arguments' stop a b
expect_error 2 "^kroctl: debug break: LINE must be a whole number, not 'x'" debug break count x
expect_error 2 "^kroctl: globals get: TYPE must lie between 0 and 5, not '9'" globals get 9 0 1
expect_error 2 "^kroctl: run: unknown option '--fast'" run count --fast
expect_error 2 '^kroctl: lock: too many arguments' lock secret
# A "|" would split an argument into other fields on the wire.
expect_error 2 "^kroctl: compile: arguments must not contain '\\|': 'a\\|b'$" compile 'a|b'
expect_error 2 "^kroctl: debug break: arguments must not contain '\\|'" debug break 'main|5' 7
status=0
err=$(env -u KROCTL_PORT "$kroctl" info 2>&1 >/dev/null) || status=$?
check "a missing port is a usage error" [ "$status" -eq 2 -a "$err" == 'kroctl: info: no controller port: give --port P or set KROCTL_PORT' ]
status=0
out=$(KROCTL_PORT=$port "$kroctl" ping) || status=$?
check "KROCTL_PORT names the port" [ "$status" -eq 0 -a "$out" == alive ]
# A port that cannot be one is wrong usage, found before any connect is tried.
expect_error 2 "^kroctl: info: --port must be a port number from 1 to 65535, not '70000'$" --port 70000 info
expect_error 2 "^kroctl: info: --port must be a port number from 1 to 65535, not 'abc'$" -p abc info
status=0
err=$(KROCTL_PORT=0 "$kroctl" info 2>&1 >/dev/null) || status=$?
check "a KROCTL_PORT that is no port is a usage error" \
  [ "$status" -eq 2 -a "$err" == "kroctl: info: KROCTL_PORT must be a port number from 1 to 65535, not '0'" ]
# The one-dash forms, alone, run together and with the value attached.
expect_match 0 '^usage: kroctl \[-H HOST\] \[-p PORT\]' -h
expect_match 0 '^usage: kroctl compile ' compile -h
expect 0 '{"alive":true}' -j ping
status=0
out=$("$kroctl" -jp "$port" -H 127.0.0.1 info 1) || status=$?
check "flags run together with a value after them" [ "$status" -eq 0 -a "$out" == '{"item":1,"subindex":0,"value":"1.0.0"}' ]
status=0
out=$("$kroctl" "-p$port" info 0) || status=$?
check "a one-dash value may be attached" [ "$status" -eq 0 -a "$out" == KRO-SIM ]
expect 0 '' globals set 0 12 -3
expect 0 '-3' globals get 0 12 1
expect_error 2 "^kroctl: info: unknown option '-x'$" -x info
# Every option appears in the tool's help, the commands' own ones with the commands that take them.
run --help
for option in -H,\ --host -p,\ --port -j,\ --json -q,\ --quiet -h,\ --help -V,\ --version --trace --connect-option \
              --hosts-file --connect-timeout \
              --follow --timeout --for --debug --release --dir --text --offline --program --none --download; do
  check "--help lists $option" grep -q -- "^  *$option " <<<"$out"
done
check "--help names the commands of an option of some" grep -q -- '^ *--follow .*(run)$' <<<"$out"
expect_error 2 '^kroctl: lock: too many arguments; usage: kroctl lock$' lock secret
# The bash completion takes its words from the tool's help.
completions() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kroctl; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$(dirname "$0")/../completion/kroctl.bash" "$kroctl" "$@"
}
check "completion offers the commands" [ "$(completions comp)" == compile ]
check "completion offers a group's subcommands" [ "$(completions debug cl | sort)" == $'clear\nclear-all' ]
check "completion offers a command's options" [ "$(completions -p 1 run demo --fo)" == --follow ]
check "completion offers the options every command takes" [ "$(completions debug step --js)" == --json ]
check "completion offers the options for several controllers" \
  [ "$(completions ping --hosts | sort)" == '--hosts-file' -a "$(completions ping --connect-t)" == --connect-timeout ]
check "completion skips the values of --hosts-file and --connect-timeout" \
  [ "$(completions --hosts-file cell.hosts --connect-timeout 2 comp)" == compile ]
# Lengths of time are positive and finite.
for bad in -1 0 nan inf -inf; do
  expect_error 2 "^kroctl: watch: --for must be a number of seconds greater than 0, not '$bad'$" watch --for "$bad"
done
expect_error 2 "^kroctl: run: --timeout must be a number of seconds greater than 0, not '-5'$" run count --follow --timeout -5
expect_error 2 "^kroctl: pull: --timeout must be a number of seconds greater than 0, not 'nan'$" pull "$work/none" --timeout nan
# Under --json every error is one object on standard error: the code a number, its name, the text.
expect_error 2 '^\{"code":null,"name":"usage","text":"unknown command .frobnicate. \(see .kroctl --help.\)"\}$' --json frobnicate
expect_error 1 '^\{"code":2684354563,"name":"controller","text":"compile nothere: controller code 0xA0000003: no program nothere"\}$' \
  -j compile nothere

# ---- Settings, motion data, the link -----------------------------------------------------
[[ $sim_line =~ data1=([0-9]+)\ data2=([0-9]+) ]]
expect "0" $'state: 1\nlocked: 0\ndata-port: '"${BASH_REMATCH[1]}"$'\nprobe-port: '"${BASH_REMATCH[2]}"$'\nstatus: IDLE' info
expect 0 'KRO-SIM' info 0
expect 0 '{"item":1,"subindex":0,"value":"1.0.0"}' --json info 1
expect 0 '' set 40 hello
expect 0 'hello' info 40
expect_error 1 '^kroctl: set item 0: controller code 0xA000000D: setting 0 cannot be written$' set 0 other
expect_error 1 '^kroctl: info item 41: controller code 0xA0000003: no setting 41$' info 41
expect 0 '' motion set 2 7 00ff7c0041
expect 0 '00ff7c0041' motion get 2 7 5
expect 0 '00ff7c' motion get 2 7 3
expect 0 '00ff7c0041' motion get 2 7
expect_error 1 '^kroctl: motion get: block 2 7 holds 5 bytes, not 8$' motion get 2 7 8
expect_error 2 'HEX must hold an even number of digits' motion set 2 7 abc
expect 0 'alive' ping
expect 0 '{"alive":true}' ping --json

# ---- Files -------------------------------------------------------------------------------
expect 0 '' file download "$work/src/count.bas"
expect 0 '' file download broken.bas --dir "$work/src"
expect 0 '' file download "$work/src/fails.bas"
expect 0 '' file download "$work/src/slow.bas"
digest=$(md5sum "$work/src/count.bas" | cut -d' ' -f1)
size=$(stat -c %s "$work/src/count.bas")
expect 0 "md5: $digest"$'\n'"size: $size" file info count.bas
expect 0 "$size" file info count.bas 1
expect 0 "$work/back/count.bas" file upload count.bas --dir "$work/back"
check "file upload brings the file back unchanged" cmp -s "$work/src/count.bas" "$work/back/count.bas"
rm "$work/back/count.bas"
expect 0 "{\"file\":\"count.bas\",\"path\":\"$work/back/count.bas\"}" --json file upload count.bas --text --dir "$work/back"
check "file upload --text brings the file back unchanged" cmp -s "$work/src/count.bas" "$work/back/count.bas"
expect_error 1 '^kroctl: file upload missing.bas: controller code 0xA0000003: no file missing.bas$' file upload missing.bas --dir "$work/back"
expect_error 1 '^kroctl: file upload: no directory ' file upload count.bas --dir "$work/none"
expect_error 1 '^kroctl: file download missing.bas: .* \(0x900000CB\)$' file download "$work/src/missing.bas"

# ---- Programs ----------------------------------------------------------------------------
expect 0 'broken' program-name 0
expect 0 'count' program-name 1
expect_error 1 '^kroctl: program-name 9: controller code 0xA0000003: no program number 9$' program-name 9
expect_error 1 '^kroctl: compile broken: controller code 0xA0000005: broken line 1: ' compile broken
expect_error 1 '^kroctl: run count: controller code 0xA0000006: program count is not compiled \(compile it first\)$' run count
expect 0 '' compile count
expect 0 '' compile --release count
expect 0 '' reset-motion
expect 0 "$count_output" run count --follow
expect 0 '3' task count 0
expect 0 '' task count 2
expect 0 '0' task count 3
expect 0 '{"task":"count","kind":5,"value":0}' --json task count 5
expect 0 '1 10 10' axes 1
expect_match 0 '^\{"axes":\[\{"axis":0,"first":0,"second":0\},\{"axis":1,"first":10,"second":10\}\]\}$' --json axes 0 1
expect_error 1 '^kroctl: axes: controller code 0xA0000002: ' axes 99
run --json run count --follow
check "run --follow --json streams one object a line as the task reports, then the end" python3 -c '
import json, sys
lines = [json.loads(line) for line in sys.argv[1].splitlines()]
events = [line.get("event") for line in lines[:-1]]
output = "".join(line["text"] for line in lines if line.get("event") == "message")
states = [line["state"] for line in lines if line.get("event") == "state"]
assert events[0] == "state" and events[-1] == "state" and set(events) == {"state", "message"}, events
assert output == "step 1: total 1\nstep 2: total 3\nstep 3: total 6\naxis 1 at 20\n", output
assert states == [1, 3] and lines[-1] == {"program": "count", "state": 3}, lines
' "$out"
expect 0 '' compile fails
expect_error 1 '^kroctl: run fails: the task failed: ' run fails --follow
# ---- Globals, variables, free commands ---------------------------------------------------
expect 0 $'6\n20' globals get 0 0 2
expect 0 '' globals set 0 10 1.5 -2 1e3 0.1
expect 0 $'1.5\n-2\n1000\n0.1' globals get 0 10 4
expect 0 '{"type":0,"start":10,"values":[1.5,-2]}' --json globals get 0 10 2
expect 0 '' globals set 2 0 255 -1 7
expect 0 $'255\n255\n7' globals get 2 0 3
expect 0 '' globals set 3 0 200 -1
expect 0 $'-56\n-1' globals get 3 0 2
expect_error 2 "VALUE must lie between -128 and 255, not '256'" globals set 2 0 256
expect_error 1 '^kroctl: globals get: controller code 0xA0000002: GetGlobalVars: a field is missing, malformed or out of its range$' globals get 0 1020 10
expect 0 $'6\n20\n1.5' vars 'VR(0)' 'DPOS(1)' 'VR(10)'
expect 0 '{"variables":[{"reference":"VR(1)","status":0,"value":20}]}' --json vars 'VR(1)'
run vars 'VR(0)' 'VR(' 'VR(2000)' nosuch:x
check "vars names each reference it cannot read, with the controller's reason, and prints the others" \
  [ "$status" -eq 1 -a "$out" == '6' -a "$err" == "kroctl: vars VR(: controller code 0xA0000002: not a reference the simulator reads (a global such as VR(3), an axis value such as DPOS(0), or PROGRAM:VARIABLE)
kroctl: vars VR(2000): controller code 0xA0000003: no such variable (an index out of range?)
kroctl: vars nosuch:x: controller code 0xA0000003: no such program variable (is the program's task running?)" ]
run --json vars 'VR(' 'VR(0)'
check "vars --json names the failures as objects on standard error, with numbers as numbers" \
  [ "$status" -eq 1 -a "$out" == '{"variables":[{"reference":"VR(","status":2684354562,"error":"not a reference the simulator reads (a global such as VR(3), an axis value such as DPOS(0), or PROGRAM:VARIABLE)"},{"reference":"VR(0)","status":0,"value":6}]}' \
    -a "$err" == '{"code":2684354562,"name":"controller","text":"vars VR(: controller code 0xA0000002: not a reference the simulator reads (a global such as VR(3), an axis value such as DPOS(0), or PROGRAM:VARIABLE)"}' ]
expect 0 '3' cmd '?1+2'
expect 0 '12' cmd '?' 'VR(0)' '*' 2
expect 0 '1.0.0' cmd VERSION
expect 0 '{"command":"?VR(1)","reply":"20"}' --json cmd '?VR(1)'
expect_error 1 "^kroctl: cmd: controller code 0xA0000001: unknown free command 'frobnicate'$" cmd frobnicate

# ---- Tasks that run on: stop, reset ------------------------------------------------------
expect 0 '' compile slow
expect 0 '' run slow
expect 0 '1' task slow 0
expect_error 1 '^kroctl: run slow: controller code 0xA0000007: the task of program slow is running or being debugged \(stop it first\)$' run slow
expect 0 '' stop slow
expect 0 '0' task slow 0
expect_error 1 '^kroctl: run slow: still running after 0.3 s$' run slow --follow --timeout 0.3
expect 0 '1' task slow 0
expect 0 '' reset
expect 0 '0' task slow 0
expect 0 '' write-initial
expect 0 '' delete-decrypted count

# ---- The debugger, on the lines of count.bas ---------------------------------------------
expect 0 '' compile --debug count
expect 0 '' debug init count
expect 0 '' debug break count 5
expect 0 '' debug break count 11
expect_error 1 '^kroctl: debug break count: controller code 0xA000000C: line 13 of program count holds no statement$' debug break count 13
expect 0 '5' debug run count
expect 0 'total=1;i=1' debug locals count
expect 0 '6' debug step count
expect 0 '4' debug next count
expect 0 '5' debug continue count
expect 0 '{"program":"count","scope":"","locals":"total=3;i=2"}' --json debug locals count
expect 0 '' debug clear count 5
expect_error 1 '^kroctl: debug clear count: controller code 0xA0000003: no breakpoint at line 5 of program count$' debug clear count 5
expect 0 '11' debug continue count
expect 0 '14' debug step count
expect 0 '11' debug run count
expect 0 '12' debug next count
expect 0 '{"program":"count","position":12}' --json debug pause count
expect 0 '' debug clear-all count
expect 0 '0' debug continue count
expect 0 '' debug quit count
expect_error 1 '^kroctl: debug step count: controller code 0xA000000B: program count is not in debug mode' debug step count

# ---- watch -------------------------------------------------------------------------------
# watch announces the controller status on its first poll: once that line is there it is
# connected, and the run that follows is seen.
"$kroctl" --port "$port" watch count --for 10 >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
for _ in $(seq 1 100); do grep -q '^status ' "$work/watch.out" && break; sleep 0.05; done
expect 0 '' run count
for _ in $(seq 1 100); do grep -q '^state count 3$' "$work/watch.out" && break; sleep 0.05; done
kill -INT "$watch_pid"
wait "$watch_pid"
watch_status=$?
status=$watch_status out=$(cat "$work/watch.out") err=$(cat "$work/watch.err")
check "watch prints output, states and status, and ends 130 on an interrupt" \
  [ "$watch_status" -eq 130 -a "$(grep -c '^message count step [123]: total [136]$' "$work/watch.out")" -eq 3 \
    -a "$(grep -c '^state count 3$' "$work/watch.out")" -eq 1 -a "$(head -n 1 "$work/watch.out")" == 'status IDLE' ]
# The order is the controller's: the task starts and the status turns to RUN before any output.
check "watch keeps the order in which the reports arrived" \
  [ "$(sed -n '2,4p' "$work/watch.out")" == $'state count 1\nstatus RUN\nmessage count step 1: total 1' ]
"$kroctl" --port "$port" --json watch --for 10 >"$work/watch.out" 2>&1 &
watch_pid=$!
for _ in $(seq 1 100); do grep -q '"event":"status"' "$work/watch.out" && break; sleep 0.05; done
run compile broken
for _ in $(seq 1 100); do grep -q '"event":"error"' "$work/watch.out" && break; sleep 0.05; done
kill -TERM "$watch_pid"
wait "$watch_pid"
status=$? out=$(cat "$work/watch.out") err=
check "watch ends 143 on SIGTERM" [ "$status" -eq 143 ]
check "watch --json reports the controller's errors, the code a number" \
  grep -q '^{"event":"error","code":2684354565,"text":"broken line 1: ' "$work/watch.out"
expect 0 'status IDLE' watch --for 0.3

# ---- The controller lock: the password comes from standard input ------------------------
printf 'secret\n' >"$work/password"
printf 'wrong\n' >"$work/wrong"
printf 'secret\r\n' >"$work/password-crlf"  # a line end written on Windows
input=$work/password expect 0 '' lock
expect_match 0 $'\nlocked: 1\n' info
expect_error 1 '^kroctl: debug break count: controller is locked \(0x90000004\)$' debug break count 5
expect_error 1 '^kroctl: globals set: controller is locked \(0x90000004\)$' globals set 0 0 1
expect_error 1 '^kroctl: file download count.bas: controller is locked \(0x90000004\)$' file download "$work/src/count.bas"
input=$work/wrong expect_error 1 '^kroctl: unlock: controller code 0xA000000A: wrong password: the controller is locked with another one$' unlock
expect_error 1 '^kroctl: no password on standard input$' unlock
input=$work/password-crlf expect 0 '{"locked":false}' --json unlock
expect_match 0 $'\nlocked: 0\n' info

# ---- pull --------------------------------------------------------------------------------
total=$(cat "$work"/src/{broken,count,fails,slow}.bas | wc -c)
expect 0 "directory: $work/pulled"$'\n'"total: $total"$'\n'"received: $total" pull "$work/pulled"
check "pull shows the progress bar at 100%" grep -q "^pull \[#*\] 100%  $total/$total bytes$" "$work/stderr"
check "pull brings every file of the controller" diff -r "$work/src" "$work/pulled"
expect 0 "{\"directory\":\"$work/pulled\",\"total\":$total,\"received\":$total}" --json pull "$work/pulled" --quiet
check "pull --quiet draws no bar" [ ! -s "$work/stderr" ]

# ---- Files the inline transfer cannot carry ----------------------------------------------
# After pull, which counts the files above only.
mkdir -p "$work/bin" "$work/bin-back"
printf 'bin|ary\0data\n' >"$work/bin/bin.dat"
expect 0 '' file download "$work/bin/bin.dat"
expect_error 1 '^kroctl: file upload bin.dat: .*\(0x90000065\): the inline transfer \(--text\) cannot carry this file, which holds "\|" or is not text; no file was written: fetch it without --text$' \
  file upload bin.dat --text --dir "$work/bin-back"
check "a refused inline upload leaves no file behind" [ -z "$(ls -A "$work/bin-back")" ]
printf 'mine\n' >"$work/bin-back/bin.dat"
run file upload bin.dat --text --dir "$work/bin-back"
check "a refused inline upload leaves a file that was there alone" \
  [ "$status" -eq 1 -a "$(cat "$work/bin-back/bin.dat")" == mine -a "$(ls -A "$work/bin-back")" == bin.dat ]
expect 0 "$work/bin-back/bin.dat" file upload bin.dat --dir "$work/bin-back"
check "the raw transfer carries it" cmp -s "$work/bin/bin.dat" "$work/bin-back/bin.dat"

# ---- A follower that falls behind is told why it lost the link ---------------------------
# kroctl is stopped while a program prints without end, so that the simulator's backlog for it
# passes its limit; once it goes on, it reads what was sent and names the cause.
mkdir -p "$work/flood"
printf 'WHILE 1\n  PRINT "%s"\nWEND\n' "$(head -c 1000 /dev/zero | tr '\0' x)" >"$work/flood/flood.bas"
expect 0 '' file download "$work/flood/flood.bas"
expect 0 '' compile flood
"$kroctl" --port "$port" run flood --follow --timeout 120 >"$work/flood.out" 2>"$work/flood.err" &
flood_pid=$!
for _ in $(seq 1 200); do [ -s "$work/flood.out" ] && break; sleep 0.05; done
kill -STOP "$flood_pid"
for _ in $(seq 1 600); do grep -q 'fell 16 MiB behind' "$work/sim.err" && break; sleep 0.05; done
kill -CONT "$flood_pid"
wait "$flood_pid"
status=$? out= err=$(cat "$work/flood.err")
check "the simulator logs the reader it drops" grep -q '^kro-sim: closing data channel 1 of a host that fell 16 MiB behind reading it$' "$work/sim.err"
check "run --follow names the cause of the lost link" \
  [ "$status" -eq 1 -a "$err" == 'kroctl: run: the link closed: not connected (0x90000003): the simulator closed the link: reader fell behind (16 MiB of messages unread)' ]
rm -f "$work/flood.out"
expect 0 '' stop flood

# ---- Projects ----------------------------------------------------------------------------
# After pull: a project's files are stored files too, and pull above counts the others only.
# The project: plain and encrypted programs with their companions, a header with its
# companion, a custom library and a fixed configuration file. The encrypted source and the
# library travel as separate files and hold bytes no inline file may ("|", NUL). The project
# file is in the form the upload writes it back in (one space of indentation, "UTF-8"), so a
# download and an upload give it back byte for byte.
proj=$work/projects
mkdir -p "$proj/demo" "$proj/partial" "$work/proj-back" "$work/proj-new" "$work/proj-check" "$work/proj-fresh"
cat >"$proj/demo/demo.kroprj" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Project>
 <Programs>
  <Program TaskType="0" Name="main.bas" EncyptionCRC="0"/>
  <Program TaskType="1" Name="secret.bas" EncyptionCRC="9F3C2A71"/>
 </Programs>
 <CustomHeaders>
  <Header Name="util.bi"/>
 </CustomHeaders>
 <CustomLibraries>
  <Library>motion.lib</Library>
 </CustomLibraries>
</Project>
XML
printf 'GOSUB util\nPRINT "main"\n' >"$proj/demo/main.bas"
printf '<Program Name="main.bas"/>\n' >"$proj/demo/main.xml"
printf 'ENC\0\001|\377 not text\n' >"$proj/demo/secret.enc"
printf '<Program Name="secret.bas"/>\n' >"$proj/demo/secret.xml"
printf 'util:\n  RETURN\n' >"$proj/demo/util.bi"
printf '<Header Name="util.bi"/>\n' >"$proj/demo/util.xml"
printf 'LIB|\0\002\003' >"$proj/demo/motion.lib"
printf '<Config Axes="4"/>\n' >"$proj/demo/KroCfg.xml"
# A project file naming a source that is not there.
sed 's/main\.bas/missing.bas/' "$proj/demo/demo.kroprj" >"$proj/partial/partial.kroprj"
demo_bytes=$(cat "$proj"/demo/* | wc -c)

# Usage: exit 2 before anything is touched.
expect_error 2 '^kroctl: project new: missing arguments; usage: kroctl project new DIR NAME$' project new "$proj"
expect_error 2 '^kroctl: project download: too many arguments' project download "$proj" demo extra
expect_error 2 "^kroctl: project upload: arguments must not contain '\\|': 'de\\|mo'$" project upload "$proj" 'de|mo'
expect_error 2 "^kroctl: project new: NAME must end in the project's name, not 'demo/'$" project new "$proj" demo/
expect_error 2 '^kroctl: project new: DIR must not be empty$' project new '' demo
expect_error 2 "^kroctl: project download: unknown option '--offline'$" project download "$proj" demo --offline
status=0
err=$(env -u KROCTL_PORT "$kroctl" project download "$proj" demo 2>&1 >/dev/null) || status=$?
check "project download without a port is a usage error" \
  [ "$status" -eq 2 -a "$err" == 'kroctl: project download: no controller port: give --port P or set KROCTL_PORT' ]

# Failures: exit 1 with the code's text and value.
expect_error 1 "^kroctl: project upload $work/none/demo: local file or directory missing \\(0x900000CB\\)$" \
  project upload "$work/none" demo
expect_error 1 "^kroctl: project new $work/none/demo: local file or directory missing \\(0x900000CB\\)$" \
  project new "$work/none" demo
expect_error 1 "^kroctl: project download $work/none/demo: [^:]+ \\(0x900000DD\\)$" project download "$work/none" demo
expect_error 1 "^kroctl: project download $proj/partial: [^:]+ \\(0x9000012C\\)$" project download "$proj" partial

# Download, then upload into another directory: every file comes back byte for byte. Each
# transfer lists the project directory's files on standard error, the upload marking them.
expect 0 "directory: $proj/demo"$'\n'"files: 9"$'\n'"bytes: $demo_bytes" project download "$proj" demo
check "project download lists each file with its size and digest" \
  [ "$err" == "$(file_lines 'project download' "$proj/demo")" ]
expect 0 "directory: $work/proj-back/demo"$'\n'"files: 9"$'\n'"bytes: $demo_bytes" project upload "$work/proj-back" demo
check "project upload lists each file as new" [ "$err" == "$(file_lines 'project upload' "$proj/demo" new)" ]
check "project upload brings back every file of the project unchanged" same_files "$proj/demo" "$work/proj-back/demo"
# Again into the same directory, with one file spoiled and one the project does not hold.
printf 'spoiled\n' >>"$work/proj-back/demo/main.bas"
printf 'mine\n' >"$work/proj-back/demo/notes.txt"
run project upload "$work/proj-back" demo
check "project upload marks what it changed and keeps other files" \
  [ "$status" -eq 0 -a "$(grep -c ' unchanged$' <<<"$err")" -eq 9 \
    -a "$(grep -c '^project upload main\.bas [0-9]* bytes md5 [0-9a-f]\{32\} changed$' <<<"$err")" -eq 1 ]
check "project upload mends a spoiled file" cmp -s "$proj/demo/main.bas" "$work/proj-back/demo/main.bas"
rm "$work/proj-back/demo/notes.txt"
main_md5=$(md5sum <"$proj/demo/main.bas" | cut -d' ' -f1)
expect_match 0 "^\\{\"directory\":\"$work/proj-back/demo\",\"files\":\\[\\{\"name\":\"KroCfg.xml\",\"size\":$(stat -c %s "$proj/demo/KroCfg.xml"),\"md5\":\"[0-9a-f]{32}\",\"change\":\"unchanged\"\\},.*\\{\"name\":\"main.bas\",\"size\":$(stat -c %s "$proj/demo/main.bas"),\"md5\":\"$main_md5\",\"change\":\"unchanged\"\\},.*\\],\"bytes\":$demo_bytes\\}$" \
  --json project upload "$work/proj-back" demo --quiet
check "project upload --quiet lists nothing on standard error" [ ! -s "$work/stderr" ]

# project new: offline without a port or with --offline, leaving the controller's project as
# it was; connected, the controller's project becomes the empty one.
status=0
out=$(env -u KROCTL_PORT "$kroctl" project new "$work/proj-new" solo 2>"$work/stderr") || status=$?
err=$(cat "$work/stderr")
check "project new without a port creates the project on this PC only" \
  [ "$status" -eq 0 -a "$out" == "directory: $work/proj-new/solo"$'\n'"project-file: $work/proj-new/solo/solo.kroprj"$'\n'"sent: no" ]
check "project new writes a project file that lists no programs" grep -q '<Programs/>' "$work/proj-new/solo/solo.kroprj"
expect 0 "{\"directory\":\"$work/proj-new/lines/left\",\"project-file\":\"$work/proj-new/lines/left/left.kroprj\",\"sent\":false}" \
  --json project new "$work/proj-new" lines/left --offline
check "project new makes the levels of a nested name" [ -f "$work/proj-new/lines/left/left.kroprj" ]
# DIR stays on the PC, so it may hold a "|".
mkdir "$work/with|bar"
expect 0 "directory: $work/with|bar/solo"$'\n'"project-file: $work/with|bar/solo/solo.kroprj"$'\n'"sent: no" \
  project new "$work/with|bar" solo --offline
expect 0 "directory: $work/proj-check/demo"$'\n'"files: 9"$'\n'"bytes: $demo_bytes" project upload "$work/proj-check" demo
check "project new --offline leaves the controller's project alone" same_files "$proj/demo" "$work/proj-check/demo"
expect 0 "directory: $work/proj-new/fresh"$'\n'"project-file: $work/proj-new/fresh/fresh.kroprj"$'\n'"sent: yes" \
  project new "$work/proj-new" fresh
expect_match 0 $'\nfiles: 1\n' project upload "$work/proj-fresh" fresh
check "project new, connected, gives the controller the empty project" \
  [ "$err" == "$(file_lines 'project upload' "$work/proj-fresh/fresh" new)" \
    -a "$(grep -c '<Programs/>' "$work/proj-fresh/fresh/fresh.kroprj")" -eq 1 \
    -a "$(grep -c '<Program ' "$work/proj-fresh/fresh/fresh.kroprj")" -eq 0 ]

# While the controller is locked only the PC is touched.
input=$work/password expect 0 '' lock
expect_error 1 '^kroctl: project download [^:]*: controller is locked \(0x90000004\)$' project download "$proj" demo
expect_error 1 '^kroctl: project upload [^:]*: controller is locked \(0x90000004\)$' project upload "$work/proj-back" demo
expect_error 1 '^kroctl: project new [^:]*: controller is locked \(0x90000004\)$' project new "$work/proj-new" locked
expect 0 "directory: $work/proj-new/locked"$'\n'"project-file: $work/proj-new/locked/locked.kroprj"$'\n'"sent: no" \
  project new "$work/proj-new" locked --offline
input=$work/password expect 0 '' unlock

# ---- Programs of a project ---------------------------------------------------------------
prg=$work/prg
mkdir -p "$prg" "$work/prg-back" "$work/prg-check"
flow=$prg/flow

# Usage: exit 2 before anything is read or touched (the project does not exist yet).
expect_error 2 "^kroctl: prg type: TYPE must lie between -2147483648 and 2147483647, not '2147483648'$" \
  prg type "$flow" Main.bas 2147483648
expect_error 2 "^kroctl: prg type: TYPE must lie between -2147483648 and 2147483647, not '-2147483649'$" \
  prg type "$flow" Main.bas -2147483649
expect_error 2 "^kroctl: prg type: TYPE must be a whole number, not '1e3'$" prg type "$flow" Main.bas 1e3
expect_error 2 "^kroctl: prg type: TYPE must be a whole number, not ''$" prg type "$flow" Main.bas ''
expect_error 2 "^kroctl: prg type: TYPE must be a whole number, not '\\+-5'$" prg type "$flow" Main.bas +-5
expect_error 2 '^kroctl: prg type: missing arguments; usage: kroctl prg type DIR NAME TYPE$' prg type "$flow" Main.bas
expect_error 2 '^kroctl: prg new: too many arguments' prg new "$flow" Main.bas Other.bas
expect_error 2 "^kroctl: prg new: NAME must be a file name with a three-character extension \\(as Main.bas\\), not 'Main'$" \
  prg new "$flow" Main
expect_error 2 "^kroctl: prg rename: NEW must be a file name without a directory, not 'sub/Cell.bas'$" \
  prg rename "$flow" Main.bas sub/Cell.bas
expect_error 2 '^kroctl: prg copy: NEW must differ from NAME$' prg copy "$flow" Main.bas Main.bas
expect_error 2 "^kroctl: prg new: DIR must end in the project directory's name \\(as ./projects/demo\\), not '.'$" \
  prg new . Main.bas
expect_error 2 "^kroctl: prg new: arguments must not contain '\\|': 'Ma\\|in.bas'$" prg new "$flow" 'Ma|in.bas'
expect_error 2 '^kroctl: prg delete: --download sends the project to the controller: give a port' \
  prg delete "$flow" Main.bas --download --offline
expect_error 2 "^kroctl: prg type: unknown option '--download'$" prg type "$flow" Main.bas 1 --download
status=0
err=$(env -u KROCTL_PORT "$kroctl" prg delete "$flow" Main.bas --download 2>&1 >/dev/null) || status=$?
check "prg delete --download without a port is a usage error" \
  [ "$status" -eq 2 -a "$err" == "kroctl: prg delete: --download sends the project to the controller: give a port (--port or \$KROCTL_PORT) and no --offline" ]
check "wrong usage leaves no trace" [ ! -e "$flow" ]
expect_error 1 "^kroctl: prg new $prg/none Main.bas: project file not found \\(0x90000000\\): no project file $prg/none/none.kroprj$" \
  prg new "$prg/none" Main.bas
check "prg new of a missing project makes no file" [ ! -e "$prg/none" ]

# From a new project to a running program, connected: the program's empty file and the
# project file go to the controller, the source follows as a single file into the project.
expect 0 "directory: $flow"$'\n'"project-file: $flow/flow.kroprj"$'\n'"sent: yes" project new "$prg" flow
expect 0 "program: Main.bas"$'\n'"source: $flow/Main.bas"$'\n'"project-file: $flow/flow.kroprj"$'\n'"sent: yes" \
  prg new "$flow" Main.bas
check "prg new makes an empty source file" [ -f "$flow/Main.bas" -a ! -s "$flow/Main.bas" ]
printf 'FOR i = 1 TO 2\n  PRINT "main "; i\nNEXT i\n' >"$flow/Main.bas"
printf '<Program Name="Main.bas"/>\n' >"$flow/Main.xml"
expect 0 '' file download Main.bas --dir "$flow"
expect 0 '' compile Main
expect 0 $'main 1\nmain 2' run Main --follow
expect_match 0 $'\nfiles: 2\n' project upload "$work/prg-back" flow
check "the controller's project lists the new program" \
  [ "$(grep -c '<Program TaskType="0" Name="Main.bas"/>' "$work/prg-back/flow/flow.kroprj")" -eq 1 ]
check "the controller's project holds the program's source" cmp -s "$flow/Main.bas" "$work/prg-back/flow/Main.bas"

# The checks kroctl makes before the library, whose program list is empty in every run.
cp "$flow/flow.kroprj" "$work/flow.kroprj.1"
expect_error 1 "^kroctl: prg new $flow Main.bas: program already exists \\(0x900000DE\\): flow.kroprj lists Main.bas already$" \
  prg new "$flow" Main.bas
printf 'mine\n' >"$flow/Notes.bas"
expect_error 1 "^kroctl: prg new $flow Notes.bas: program already exists \\(0x900000DE\\): $flow/Notes.bas exists and would be emptied; move it aside first$" \
  prg new "$flow" Notes.bas --offline
expect_error 1 "^kroctl: prg copy $flow Main.bas Notes.bas: program already exists \\(0x900000DE\\): $flow/Notes.bas exists and would be replaced by the copy; " \
  prg copy "$flow" Main.bas Notes.bas --offline
expect_error 1 "^kroctl: prg copy $flow Notes.bas Spare.bas: project or program missing \\(0x900000DD\\): flow.kroprj lists no program Notes.bas$" \
  prg copy "$flow" Notes.bas Spare.bas --offline
expect_error 1 "^kroctl: prg type $flow Notes.bas: project or program missing \\(0x900000DD\\): flow.kroprj lists no program Notes.bas$" \
  prg type "$flow" Notes.bas 1 --offline
check "refused prg calls leave the project file alone" cmp -s "$flow/flow.kroprj" "$work/flow.kroprj.1"
check "refused prg calls leave the files alone" [ "$(cat "$flow/Notes.bas")" == mine -a ! -e "$flow/Spare.bas" ]
rm "$flow/Notes.bas"

# copy, rename and type on this PC only: the project file as the library writes it, the
# files moved or copied, and the controller's project as it was.
expect 0 "program: Spare.bas"$'\n'"from: Main.bas"$'\n'"source: $flow/Spare.bas"$'\n'"project-file: $flow/flow.kroprj"$'\n'"sent: no" \
  prg copy "$flow" Main.bas Spare.bas --offline
check "prg copy copies the source" cmp -s "$flow/Main.bas" "$flow/Spare.bas"
cp "$flow/Main.bas" "$work/Main.bas.1"
expect 0 "{\"program\":\"Cell.bas\",\"from\":\"Main.bas\",\"source\":\"$flow/Cell.bas\",\"project-file\":\"$flow/flow.kroprj\",\"sent\":false}" \
  --json prg rename "$flow/" Main.bas Cell.bas --offline
check "prg rename moves the companion" [ ! -e "$flow/Main.bas" -a ! -e "$flow/Main.xml" -a -f "$flow/Cell.xml" ]
check "prg rename moves the source" cmp -s "$work/Main.bas.1" "$flow/Cell.bas"
status=0
out=$(env -u KROCTL_PORT "$kroctl" prg type "$flow" Cell.bas -1 2>"$work/stderr") || status=$?
err=$(cat "$work/stderr")
check "prg type without a port changes this PC's project only" \
  [ "$status" -eq 0 -a "$out" == "program: Cell.bas"$'\n'"task-type: -1"$'\n'"project-file: $flow/flow.kroprj"$'\n'"sent: no" ]
expect 0 "{\"program\":\"Spare.bas\",\"task-type\":-2147483648,\"project-file\":\"$flow/flow.kroprj\",\"sent\":false}" \
  --json prg type "$flow" Spare.bas -2147483648 --offline
expect_match 0 $'\ntask-type: 2147483647\n' prg type "$flow" Spare.bas +2147483647 --offline
cat >"$work/flow.expected" <<'XML'
<?xml version="1.0" encoding="GB2312"?>
<Project>
  <Programs>
    <Program TaskType="2147483647" Name="Spare.bas"/>
    <Program TaskType="-1" Name="Cell.bas"/>
  </Programs>
</Project>
XML
check "copy, rename and type give the expected project file" diff "$work/flow.expected" "$flow/flow.kroprj"
expect_match 0 $'\nfiles: 2\n' project upload "$work/prg-check" flow
check "offline prg calls leave the controller's project alone" \
  cmp -s "$work/prg-back/flow/flow.kroprj" "$work/prg-check/flow/flow.kroprj"

# delete: the library knows no program in a fresh run, offline or connected without
# --download; with it the project goes first, then the entry goes, the files stay.
cp "$flow/flow.kroprj" "$work/flow.kroprj.2"
delete_hint="the library knows a project's programs only after a project download in the same run"
expect_error 1 "^kroctl: prg delete $flow Spare.bas: project or program missing \\(0x900000DD\\): $delete_hint: give a port and --download$" \
  prg delete "$flow" Spare.bas --offline
expect_error 1 "^kroctl: prg delete $flow Spare.bas: project or program missing \\(0x900000DD\\): $delete_hint: give --download$" \
  prg delete "$flow" Spare.bas
expect_error 1 "^kroctl: prg delete $flow Main.bas: project or program missing \\(0x900000DD\\): flow.kroprj lists no program Main.bas$" \
  prg delete "$flow" Main.bas --download
check "refused deletes leave the project file alone" cmp -s "$work/flow.kroprj.2" "$flow/flow.kroprj"
expect 0 "program: Spare.bas"$'\n'"project-file: $flow/flow.kroprj"$'\n'"sent: yes" prg delete "$flow" Spare.bas --download
check "prg delete removes the entry and keeps the file" \
  [ "$(grep -c 'Name="Spare.bas"' "$flow/flow.kroprj")" -eq 0 -a "$(grep -c 'Name="Cell.bas"' "$flow/flow.kroprj")" -eq 1 -a -f "$flow/Spare.bas" ]
rm -r "$work/prg-check/flow"
expect_match 0 $'\nfiles: 3\n' project upload "$work/prg-check" flow
check "the controller's project file is this PC's, the program removed" \
  cmp -s "$flow/flow.kroprj" "$work/prg-check/flow/flow.kroprj"
check "the controller's project holds the renamed source" cmp -s "$flow/Cell.bas" "$work/prg-check/flow/Cell.bas"
expect 0 '' compile Cell
expect 0 $'main 1\nmain 2' run Cell --follow
# An encrypted program is listed by the library under its .enc name only.
mkdir "$prg/enc"
printf '<Project><Programs><Program TaskType="0" Name="secret.bas" EncyptionCRC="9F3C2A71"/></Programs></Project>\n' \
  >"$prg/enc/enc.kroprj"
expect_error 1 "^kroctl: prg delete $prg/enc secret.bas: project or program missing \\(0x900000DD\\): secret.bas is encrypted" \
  prg delete "$prg/enc" secret.bas --download

# A locked controller refuses a connected call with nothing changed; --offline still works.
input=$work/password expect 0 '' lock
expect_error 1 "^kroctl: prg new $flow Locked.bas: controller is locked \\(0x90000004\\)$" prg new "$flow" Locked.bas
check "a refused prg new makes no file" [ ! -e "$flow/Locked.bas" ]
expect_match 0 $'\nsent: no$' prg new "$flow" Locked.bas --offline
input=$work/password expect 0 '' unlock

# A send the controller refuses after the PC has changed: the simulator stores one project
# and refuses the project file of another.
expect_match 0 $'\nsent: no$' project new "$prg" other --offline
expect_error 1 "^kroctl: prg new $prg/other Other.bas: controller code 0xA0000012: (.*; )?this PC's project has changed; 'kroctl project download' sends it whole$" \
  prg new "$prg/other" Other.bas
check "the PC's project keeps the change" grep -q '<Program TaskType="0" Name="Other.bas"/>' "$prg/other/other.kroprj"


# ---- Encryption on this PC ---------------------------------------------------------------
# The key comes from standard input (or a terminal), never from the command line. The commands
# never connect: they run here against a port where nothing listens (a connect would fail
# there) and, once, without any port.
enc=$work/enc
mkdir -p "$enc/demo/sub" "$enc/pipe|dir"
printf 'my project key\n' >"$work/key"
printf 'another key\n' >"$work/other-key"
printf 'abc\n' >"$work/short-key"
head -c 257 /dev/zero | tr '\0' k >"$work/long-key"
chmod 600 "$work/key" "$work/other-key"
# The digest the library prints: the CRC-32 of the plain source, in 8 upper-case digits.
crc32() { python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }
# sealed FILE PLAIN: FILE is not empty, is not PLAIN and holds none of PLAIN's lines.
sealed() { [ -s "$1" ] && ! cmp -s "$1" "$2" && ! grep -qxFf "$2" "$1"; }
# copies_of_demo DIR NAME...: each file NAME of DIR holds the bytes of the demo project's.
copies_of_demo() {
  local dir=$1 name
  shift
  for name; do cmp -s "$enc/demo/$name" "$dir/$name" || { echo "differs: $name"; return 1; }; done
}
cat >"$enc/demo/demo.kroprj" <<'XML'
<?xml version="1.0" encoding="GB2312"?>
<Project>
  <Programs>
    <Program TaskType="0" Name="Main.bas"/>
    <Program TaskType="1" Name="Cell.bas"/>
    <Program TaskType="0" Name="Gone.bas"/>
  </Programs>
</Project>
XML
printf 'FOR i = 1 TO 2\n  PRINT "main "; i\nNEXT i\n' >"$enc/demo/Main.bas"
printf 'PRINT "cell"\n' >"$enc/demo/Cell.bas"
printf '<Program Name="Main.bas"/>\n' >"$enc/demo/Main.xml"
printf '<Config Axes="4"/>\n' >"$enc/demo/KroCfg.xml"
printf 'PRINT "deep"\n' >"$enc/demo/sub/Deep.bas"
crc_main=$(crc32 "$enc/demo/Main.bas")
crc_cell=$(crc32 "$enc/demo/Cell.bas")
crc_count=$(crc32 "$work/src/count.bas")
check "the digests to expect are CRC-32 values" grep -Eqx '[0-9A-F]{8}' <<<"$crc_count"
live_port=$port
port=1

# encrypt file: prints the plain source's digest, writes an encrypted DST (directories made).
input=$work/key expect 0 "$crc_count" encrypt file "$work/src/count.bas" "$enc/file/new/count.enc"
check "encrypt file writes a DST that is not the source" sealed "$enc/file/new/count.enc" "$work/src/count.bas"
input=$work/key expect 0 "{\"source\":\"$enc/demo/Main.bas\",\"destination\":\"$enc/pipe|dir/Main.enc\",\"digest\":\"$crc_main\"}" \
  --json encrypt file "$enc/demo/Main.bas" "$enc/pipe|dir/Main.enc"
check "encrypt file takes a DST with a '|'" sealed "$enc/pipe|dir/Main.enc" "$enc/demo/Main.bas"
status=0
out=$(env -u KROCTL_PORT "$kroctl" encrypt file "$enc/demo/Cell.bas" "$enc/file/Cell.enc" <"$work/key" 2>"$work/stderr") ||
  status=$?
err=$(cat "$work/stderr")
check "encrypt file needs no port" [ "$status" -eq 0 -a "$out" == "$crc_cell" -a -s "$enc/file/Cell.enc" ]
input=$work/short-key expect_error 1 "^kroctl: encrypt file $enc/demo/Main.bas $enc/file/short.enc: invalid argument \\(0x90000001\\): the key must hold at least 4 bytes, not 3$" \
  encrypt file "$enc/demo/Main.bas" "$enc/file/short.enc"
check "a refused key writes nothing" [ ! -e "$enc/file/short.enc" ]
cp "$enc/demo/Main.bas" "$work/Main.bas.enc-check"
input=$work/key expect_error 1 "^kroctl: encrypt file $enc/demo/Main.bas $enc/demo/../demo/Main.bas: invalid argument \\(0x90000001\\): DST is SRC itself$" \
  encrypt file "$enc/demo/Main.bas" "$enc/demo/../demo/Main.bas"
check "encrypt file onto itself leaves the source alone" cmp -s "$work/Main.bas.enc-check" "$enc/demo/Main.bas"
# A missing source is refused before the key is asked for (standard input is empty here).
expect_error 1 "^kroctl: encrypt file $enc/none.bas $enc/file/none.enc: source file missing \\(0x900000D1\\): no file $enc/none.bas$" \
  encrypt file "$enc/none.bas" "$enc/file/none.enc"
expect_error 1 '^kroctl: no key on standard input$' encrypt file "$enc/demo/Main.bas" "$enc/file/nokey.enc"
expect_error 2 '^kroctl: encrypt file: missing arguments; usage: kroctl encrypt file SRC DST$' encrypt file "$enc/demo/Main.bas"
expect_error 2 '^kroctl: encrypt file: too many arguments; usage: kroctl encrypt file SRC DST$' encrypt file a b c
expect_error 2 "^kroctl: encrypt file: unknown option '--key'$" encrypt file --key 'my project key' a b
expect_error 2 "^kroctl: encrypt project: unknown option '--key-file'$" encrypt project --key-file "$work/key" a b
expect_error 2 '^kroctl: encrypt project: missing arguments; usage: kroctl encrypt project SRC DST$' \
  encrypt project "$enc/demo" --program Main.bas
expect_error 2 "^kroctl: encrypt project: --program must name a program source, a file name ending in \".bas\" \\(as Main.bas\\), not 'Main'$" \
  encrypt project "$enc/demo" "$enc/x" --program Main
expect_error 2 "^kroctl: encrypt project: --program must name a file of SRC without a directory, not 'sub/Deep.bas'$" \
  encrypt project "$enc/demo" "$enc/x" --program sub/Deep.bas
expect_error 2 '^kroctl: encrypt project: --none and --program exclude each other$' \
  encrypt project "$enc/demo" "$enc/x" --none --program Main.bas
expect_error 2 "^kroctl: encrypt project: DST must end in the name of the copy's directory \\(as ./secret/demo\\), not '$enc/.'$" \
  encrypt project "$enc/demo" "$enc/."
run encrypt
check "encrypt alone is wrong usage" [ "$status" -eq 2 -a -z "$out" ]
check "encrypt alone shows its subcommands" grep -q '^  encrypt project SRC DST ' <<<"$err"
check "wrong usage writes nothing" [ ! -e "$enc/x" ]

# encrypt project into a fresh directory: the programs encrypted, the rest copied, the
# project file renamed after DST and recording each program's digest.
shipped=$enc/secret/shipped
mkdir "$enc/secret"
# The line each file of DST gets on standard error: its size and digest, then what it became.
outcome_lines() {
  local line name
  file_lines 'encrypt project' "$1" | while IFS= read -r line; do
    name=${line#encrypt project }
    name=${name%% *}
    printf '%s %s\n' "$line" "${marks[$name]}"
  done
}
declare -A marks=([Cell.enc]="encrypted from Cell.bas digest $crc_cell" [KroCfg.xml]=copied [Main.xml]=copied
                  [Main.enc]="encrypted from Main.bas digest $crc_main" [shipped.kroprj]="project-file from demo.kroprj")
input=$work/key expect_match 0 "^directory: $shipped"$'\n'"project-file: $shipped/shipped.kroprj"$'\n'"encrypted: 2"$'\n'"copied: 2"$'\n'"kept: 0"$'\n'"files: 5"$'\n'"bytes: [0-9]+$" \
  encrypt project "$enc/demo" "$shipped/"
check "encrypt project lists each file of DST with what became of it" [ "$err" == "$(outcome_lines "$shipped")" ]
check "encrypt project writes no plain source and skips subdirectories" \
  [ ! -e "$shipped/Main.bas" -a ! -e "$shipped/Cell.bas" -a ! -e "$shipped/sub" -a ! -e "$shipped/demo.kroprj" ]
check "encrypt project encrypts Main.bas" sealed "$shipped/Main.enc" "$enc/demo/Main.bas"
check "encrypt project encrypts Cell.bas" sealed "$shipped/Cell.enc" "$enc/demo/Cell.bas"
check "encrypt project copies the other files" cmp -s "$enc/demo/Main.xml" "$shipped/Main.xml"
check "the copy's project file is marked encrypted, with each program's digest" \
  [ "$(grep -c '<Project Encryption="1">' "$shipped/shipped.kroprj")" -eq 1 \
    -a "$(grep -c "Name=\"Main.bas\" EncyptionCRC=\"$crc_main\"" "$shipped/shipped.kroprj")" -eq 1 \
    -a "$(grep -c "Name=\"Cell.bas\" EncyptionCRC=\"$crc_cell\"" "$shipped/shipped.kroprj")" -eq 1 \
    -a "$(grep -c 'Name="Gone.bas" EncyptionCRC=""' "$shipped/shipped.kroprj")" -eq 1 ]
check "encrypt project leaves the source alone" [ ! -e "$enc/demo/Main.enc" -a ! -e "$enc/demo/shipped.kroprj" ]

# --program: only the named ones; --none: none; with --json.
input=$work/key expect_match 0 "^\\{\"directory\":\"$enc/secret/cell\",\"project-file\":\"$enc/secret/cell/cell.kroprj\",\"files\":\\[\\{\"name\":\"Cell.enc\",\"size\":[0-9]+,\"md5\":\"[0-9a-f]{32}\",\"result\":\"encrypted\",\"source\":\"Cell.bas\",\"digest\":\"$crc_cell\"\\},.*\\{\"name\":\"Main.bas\",\"size\":$(stat -c %s "$enc/demo/Main.bas"),\"md5\":\"$(md5sum <"$enc/demo/Main.bas" | cut -d' ' -f1)\",\"result\":\"copied\",\"source\":\"Main.bas\"\\},.*\\],\"encrypted\":1,\"copied\":3,\"kept\":0,\"bytes\":[0-9]+\\}$" \
  --json encrypt project "$enc/demo" "$enc/secret/cell" --program Cell.bas --program Cell.bas
check "--program encrypts the named program" sealed "$enc/secret/cell/Cell.enc" "$enc/demo/Cell.bas"
check "--program encrypts no other program" [ ! -e "$enc/secret/cell/Cell.bas" -a ! -e "$enc/secret/cell/Main.enc" ]
check "--program copies the others plain" cmp -s "$enc/demo/Main.bas" "$enc/secret/cell/Main.bas"
check "--program records a plain program's digest as 0" \
  grep -q 'Name="Main.bas" EncyptionCRC="0"' "$enc/secret/cell/cell.kroprj"
input=$work/key expect_match 0 $'\nencrypted: 0\ncopied: 4\nkept: 0\n' encrypt project "$enc/demo" "$enc/secret/plain" --none --quiet
check "--none records every program as plain, --quiet lists nothing" \
  [ ! -s "$work/stderr" -a "$(grep -c 'EncyptionCRC="0"' "$enc/secret/plain/plain.kroprj")" -eq 2 \
    -a "$(grep -c '<Project Encryption="1">' "$enc/secret/plain/plain.kroprj")" -eq 1 ]
check "--none copies the programs plain" copies_of_demo "$enc/secret/plain" Main.bas Cell.bas Main.xml KroCfg.xml
# Into the same DST again with another selection: what the call did not write is kept, and shown.
input=$work/key expect_match 0 $'\nencrypted: 1\ncopied: 3\nkept: 1\n' encrypt project "$enc/demo" "$shipped" --program Cell.bas
check "a file the call did not write shows as kept" \
  grep -q "^encrypt project Main.enc [0-9]* bytes md5 [0-9a-f]\\{32\\} kept$" <<<"$err"

# Failures: exit 1 with the code's text and value, nothing written.
expect_error 1 "^kroctl: encrypt project $enc/demo $enc/secret/nope: source file missing \\(0x900000D1\\): $enc/demo holds no program source Nope.bas$" \
  encrypt project "$enc/demo" "$enc/secret/nope" --program Cell.bas --program Nope.bas
expect_error 1 "^kroctl: encrypt project $enc/none $enc/secret/none: project or program missing \\(0x900000DD\\): no directory $enc/none$" \
  encrypt project "$enc/none" "$enc/secret/none"
input=$work/short-key expect_error 1 "^kroctl: encrypt project $enc/demo $enc/secret/short: invalid argument \\(0x90000001\\): the key must hold 4 to 256 bytes, not 3$" \
  encrypt project "$enc/demo" "$enc/secret/short"
input=$work/long-key expect_error 1 "^kroctl: encrypt project $enc/demo $enc/secret/long: invalid argument \\(0x90000001\\): the key must hold 4 to 256 bytes, not 257$" \
  encrypt project "$enc/demo" "$enc/secret/long"
input=$work/key expect_error 1 "^kroctl: encrypt project $enc/demo $enc/demo/: invalid argument \\(0x90000001\\): DST is SRC itself$" \
  encrypt project "$enc/demo" "$enc/demo/"
input=$work/key expect_error 1 "^kroctl: encrypt project $enc/demo $enc/deeper/demo: local file or directory missing \\(0x900000CB\\): no directory $enc/deeper to make DST in$" \
  encrypt project "$enc/demo" "$enc/deeper/demo"
check "refused encryptions write nothing" \
  [ ! -e "$enc/secret/nope" -a ! -e "$enc/secret/none" -a ! -e "$enc/secret/short" -a ! -e "$enc/secret/long" \
    -a ! -e "$enc/demo/Main.enc" -a ! -e "$enc/deeper" ]

# On a terminal the key is asked for twice without echo, and the two entries must agree.
cat >"$work/terminal.py" <<'PY'
# terminal.py FIRST SECOND KROCTL ARGS...: runs kroctl with a terminal as standard input,
# answering its two prompts ("Key: " and "Key again: ", or $PROMPT and $PROMPT_AGAIN); passes
# its standard output, standard error and exit status on, and adds a line "echoed" when the
# terminal showed what was typed.
import os, subprocess, sys
first, second, command = sys.argv[1], sys.argv[2], sys.argv[3:]
prompt = os.environ.get("PROMPT", "Key: ").encode()
prompt_again = os.environ.get("PROMPT_AGAIN", "Key again: ").encode()
master, slave = os.openpty()
child = subprocess.Popen(command, stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(slave)
shown = b""
def answer(prompt, entry):
    global shown
    while not shown.endswith(prompt):
        byte = child.stderr.read(1)
        if not byte:
            return False
        shown += byte
    os.write(master, entry.encode() + b"\n")
    return True
if answer(prompt, first):
    answer(prompt_again, second)
out, err = child.communicate()
echoed = b""
try:
    while True:
        chunk = os.read(master, 4096)
        if not chunk:
            break
        echoed += chunk
except OSError:
    pass
sys.stdout.buffer.write(out)
sys.stderr.buffer.write(shown + err + (b"echoed\n" if first.encode() in echoed or second.encode() in echoed else b""))
sys.exit(child.returncode)
PY
# Runs terminal.py. Where programs cannot take a terminal as their console (kroctl.exe under
# Wine, which would wait on it for ever), KROCTL_TESTS_NO_TERMINAL is set and nothing runs: the
# tests that need it then fail, and that platform lists them as left out.
on_terminal() {
  if [ -n "${KROCTL_TESTS_NO_TERMINAL:-}" ]; then
    echo "no terminal on this platform" >&2
    return 125
  fi
  python3 "$work/terminal.py" "$@"
}
status=0
out=$(on_terminal 'my project key' 'my project key' "$kroctl" encrypt file "$enc/demo/Main.bas" "$enc/tty/Main.enc" 2>"$work/stderr") ||
  status=$?
err=$(cat "$work/stderr")
check "on a terminal the key is asked for twice, without echo" \
  [ "$status" -eq 0 -a "$out" == "$crc_main" -a "$err" == $'Key: \nKey again: ' -a -s "$enc/tty/Main.enc" ]
status=0
out=$(on_terminal 'my project key' 'my projetc key' "$kroctl" encrypt file "$enc/demo/Main.bas" "$enc/tty/typo.enc" 2>"$work/stderr") ||
  status=$?
err=$(cat "$work/stderr")
check "two entries that differ are refused, with nothing written" \
  [ "$status" -eq 1 -a -z "$out" -a "$err" == $'Key: \nKey again: \nkroctl: the two entries of the key differ' -a ! -e "$enc/tty/typo.enc" ]
port=$live_port

# On a terminal the lock's password is asked twice, as it may set the password; unlock asks once.
status=0
out=$(PROMPT='Password: ' PROMPT_AGAIN='Password again: ' on_terminal secret secert "$kroctl" --port "$port" lock 2>"$work/stderr") ||
  status=$?
err=$(cat "$work/stderr")
check "lock on a terminal refuses two entries that differ, before it connects" \
  [ "$status" -eq 1 -a -z "$out" -a "$err" == $'Password: \nPassword again: \nkroctl: the two entries of the password differ' ]
expect_match 0 $'\nlocked: 0\n' info
status=0
out=$(PROMPT='Password: ' PROMPT_AGAIN='Password again: ' on_terminal secret secret "$kroctl" --port "$port" lock 2>"$work/stderr") ||
  status=$?
err=$(cat "$work/stderr")
check "lock on a terminal takes two entries that agree" [ "$status" -eq 0 -a "$err" == $'Password: \nPassword again: ' ]
expect_match 0 $'\nlocked: 1\n' info
input=$work/password expect 0 '' unlock

# The round trip with the simulator: an encrypted copy of a project sent to a simulator that
# holds the key compiles and runs; one with another key, or none, refuses it.
if "$2" --help | grep -q -- '--key-file'; then
  stop_sim
  start_sim "$2" --key-file "$work/key"
  trip=$enc/trip
  mkdir -p "$trip" "$enc/trip-secret" "$enc/trip-back"
  expect_match 0 $'\nsent: yes$' project new "$trip" flow
  expect_match 0 $'\nsent: yes$' prg new "$trip/flow" Main.bas
  printf 'FOR i = 1 TO 3\n  PRINT "sealed "; i\nNEXT i\n' >"$trip/flow/Main.bas"
  input=$work/key expect_match 0 $'\nencrypted: 1\ncopied: 0\nkept: 0\n' encrypt project "$trip/flow" "$enc/trip-secret/flow"
  expect_match 0 $'\nfiles: 2\n' project download "$enc/trip-secret" flow
  check "project download sends the encrypted source" grep -q '^project download Main.enc ' <<<"$err"
  expect 0 '' compile Main
  expect 0 $'sealed 1\nsealed 2\nsealed 3' run Main --follow
  expect_match 0 $'\nfiles: 2\n' project upload "$enc/trip-back" flow
  check "the controller's project holds no plain source" [ ! -e "$enc/trip-back/flow/Main.bas" ]
  check "the controller's project holds the encrypted source" \
    cmp -s "$enc/trip-secret/flow/Main.enc" "$enc/trip-back/flow/Main.enc"
  stop_sim
  start_sim "$2" --key-file "$work/other-key"
  expect_error 1 '^kroctl: compile Main: controller code 0xA0000014: Main: cannot decrypt Main.enc' compile Main
  stop_sim
  start_sim "$2"
  expect_error 1 '^kroctl: compile Main: controller code 0xA0000013: Main: encrypted source, no key' compile Main
else
  echo "SKIP: kro-sim takes no --key-file: the round trip of an encrypted project did not run"
fi

# ---- kro-sim's lock: a password given at the start, and the way out of a lost one -------
check "kro-sim --version prints the version of the library" grep -Eqx 'kro-sim [0-9]+\.[0-9]+\.[0-9]+' <("$2" --version)
stop_sim
start_sim "$2" --password-file "$work/password"
expect_match 0 $'\nlocked: 0\n' info
input=$work/wrong expect_error 1 '^kroctl: lock: controller code 0xA000000A: ' lock
input=$work/password expect 0 '' lock
expect_match 0 $'\nlocked: 1\n' info
kill -USR1 "$sim_pid"
for _ in $(seq 1 100); do grep -q 'SIGUSR1' "$work/sim.err" && break; sleep 0.05; done
expect_match 0 $'\nlocked: 0\n' info
input=$work/wrong expect 0 '' lock
input=$work/wrong expect 0 '' unlock
check "kro-sim says what SIGUSR1 did" grep -q '^kro-sim: SIGUSR1: the lock password is forgotten and the controller unlocked$' "$work/sim.err"

finish
