#!/usr/bin/env bash
# 'cmake --install' of the tools' documents into a prefix of this test's own: both manual
# pages, readable by man, and the bash completion under the name bash-completion looks for.
#
# usage: run_install_test.sh CMAKE BUILD_DIR PREFIX MANDIR DATADIR
set -u
cmake=$1 build=$2 prefix=$3 mandir=$4 datadir=$5
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" --component tool_docs >/dev/null
check "kroctl(1) is installed" test -s "$prefix/$mandir/man1/kroctl.1"
check "kro-sim(1) is installed" test -s "$prefix/$mandir/man1/kro-sim.1"
check "the completion is installed as kroctl" test -s "$prefix/$datadir/bash-completion/completions/kroctl"
if command -v man >/dev/null; then
  for page in kroctl kro-sim; do
    check "man reads $page(1) with its name" \
      bash -c 'MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q "^NAME"' _ "$prefix/$mandir/man1/$page.1"
  done
fi
check "the completion defines itself for kroctl" \
  bash -c 'source "$1" && complete -p kroctl | grep -q "_kroctl"' _ "$prefix/$datadir/bash-completion/completions/kroctl"
rm -rf "$prefix"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
