# Shared by the kroctl test drivers (sourced, not run): starts a kro-sim on free loopback ports
# with a store of its own, runs commands and checks their exit status and output, and prints
# the closing "N passed, N failed, N skipped" line.
#
# A platform may leave tests out: KROCTL_TESTS_LEFT_OUT names a file of test names, one a line
# as the test reports itself, with the test's own directory written as WORK, a line end within
# the name as \n, and " [N]" after the name of the Nth test of the same name (N from 2 on);
# blank lines and lines starting with "#" are for the reasons. A test named there counts as
# skipped, whatever it did, and a name that no test bears fails the run, so that the list never
# names more than the tests it means.

work=$(mktemp -d "${TMPDIR:-/tmp}/kroctl-tests.XXXXXX")
sim_pid=
more_pids=()
passed=0
failed=0
skipped=0
left_out=()
if [ -n "${KROCTL_TESTS_LEFT_OUT:-}" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [[ -z $line || $line == \#* ]] || left_out+=("$line")
  done <"$KROCTL_TESTS_LEFT_OUT"
fi
declare -A left_out_met=() names_seen=()
# is_left_out NAME: true when the test NAME, the one of that name now run, is on the list of
# tests left out.
is_left_out() {
  local name=${1//$work/WORK} entry
  name=${name//$'\n'/\\n}
  names_seen[$name]=$(( ${names_seen[$name]:-0} + 1 ))
  [ "${names_seen[$name]}" -gt 1 ] && name="$name [${names_seen[$name]}]"
  for entry in "${left_out[@]}"; do
    if [ "$entry" == "$name" ]; then
      left_out_met[$entry]=1
      return 0
    fi
  done
  return 1
}

cleanup() {
  local pid
  for pid in "$sim_pid" "${more_pids[@]}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# start_sim KRO_SIM [OPTIONS...]: sets $port (the command port) and $sim_line (its ready line).
start_sim() {
  local sim=$1
  shift
  "$sim" --store "$work/store" --port 0 "$@" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  await_sim "$sim_pid" sim
  port=$ready_port
}

# start_more_sim KRO_SIM NAME [OPTIONS...]: one more simulator, with a store of its own
# ($work/NAME); sets $more_port. The cleanup stops it.
start_more_sim() {
  local sim=$1 name=$2
  shift 2
  "$sim" --store "$work/$name" --port 0 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  more_pids+=($!)
  await_sim $! "$name"
  more_port=$ready_port
}

# await_sim PID NAME: waits for the ready line in $work/NAME.out; sets $sim_line and $ready_port.
await_sim() {
  local pid=$1 name=$2 i
  for i in $(seq 1 100); do
    sim_line=$(head -n 1 "$work/$name.out" 2>/dev/null)
    if [[ $sim_line =~ command=([0-9]+) ]]; then
      ready_port=${BASH_REMATCH[1]}
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "kro-sim did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

# run [ARGS...]: runs "$kroctl --port $port ARGS", with $input (a file, default /dev/null) as
# standard input; leaves $out, $err and $status.
input=/dev/null
run() {
  out=$("$kroctl" --port "$port" "$@" <"$input" 2>"$work/stderr")
  status=$?
  err=$(cat "$work/stderr")
}

pass() {
  if is_left_out "${1:-}"; then skipped=$((skipped + 1)); else passed=$((passed + 1)); fi
}
fail() {
  if is_left_out "$1"; then
    skipped=$((skipped + 1))
    return
  fi
  failed=$((failed + 1))
  echo "FAIL: $1"
  echo "  exit status: $status"
  echo "  stdout: ${out//$'\n'/$'\n'          }"
  echo "  stderr: ${err//$'\n'/$'\n'          }"
}

# expect STATUS EXPECTED ARGS...: the exit status and the exact standard output.
expect() {
  local want_status=$1 want_out=$2
  shift 2
  run "$@"
  local name="kroctl $* (want status $want_status, stdout '$want_out')"
  if [ "$status" -eq "$want_status" ] && [ "$out" == "$want_out" ]; then pass "$name"; else fail "$name"; fi
}

# expect_match STATUS REGEX ARGS...: the exit status, and standard output matching REGEX.
expect_match() {
  local want_status=$1 pattern=$2
  shift 2
  run "$@"
  local name="kroctl $* (want status $want_status, stdout matching '$pattern')"
  if [ "$status" -eq "$want_status" ] && [[ $out =~ $pattern ]]; then pass "$name"; else fail "$name"; fi
}

# expect_error STATUS REGEX ARGS...: a failure with one line on standard error matching
# REGEX and nothing on standard output.
expect_error() {
  local want_status=$1 pattern=$2
  shift 2
  run "$@"
  local name="kroctl $* (want status $want_status, one stderr line matching '$pattern')"
  if [ "$status" -eq "$want_status" ] && [ -z "$out" ] && [[ $err =~ $pattern ]] &&
     [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ]; then pass "$name"; else fail "$name"; fi
}

# check NAME CONDITION...: a test of something other than a kroctl call.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else
    status=- out= err=
    fail "$name"
  fi
}

# file_lines LABEL DIR [MARK]: the line a project transfer shows for each file below DIR, in
# kroctl's order (byte order of the names): "LABEL NAME SIZE bytes md5 DIGEST[ MARK]".
file_lines() {
  local label=$1 dir=$2 mark=${3:+ $3} name
  (cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | while IFS= read -r name; do
    printf '%s %s %s bytes md5 %s%s\n' "$label" "$name" "$(stat -c %s "$name")" \
      "$(md5sum <"$name" | cut -d' ' -f1)" "$mark"
  done)
}

# same_files DIR1 DIR2: both hold the same file names, and each file the same bytes (cmp).
same_files() {
  local name
  [ "$(cd "$1" && find . -type f | LC_ALL=C sort)" == "$(cd "$2" && find . -type f | LC_ALL=C sort)" ] || return 1
  while IFS= read -r name; do
    cmp -s "$1/$name" "$2/$name" || { echo "differs: $name"; return 1; }
  done < <(cd "$1" && find . -type f)
}

finish() {
  local entry
  for entry in "${left_out[@]}"; do
    if [ -z "${left_out_met[$entry]:-}" ]; then
      failed=$((failed + 1))
      echo "FAIL: no test is named as the list of tests left out says: $entry"
    fi
  done
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
