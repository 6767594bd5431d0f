#!/usr/bin/env bash
# Runs a Windows program under Wine as a test driver runs a native one:
#   under_wine.sh PROGRAM.exe ARGS...          its standard output and error with the
#                                              console's CR LF line ends made LF again
#   under_wine.sh --exec PROGRAM.exe ARGS...   Wine in place of this script (a server that a
#                                              driver stops with a signal), output as it is
# The Wine loader is $KRO_WINE (wine64 by default); WINEPREFIX and WINEPATH come from the
# caller (scripts/test-windows).
set -u
wine=${KRO_WINE:-wine64}
if [ "${1:-}" = --exec ]; then
  shift
  exec "$wine" "$@"
fi
err=$(mktemp "${TMPDIR:-/tmp}/under-wine.XXXXXX")
"$wine" "$@" 2>"$err" | tr -d '\r'
status=${PIPESTATUS[0]}
tr -d '\r' <"$err" >&2
rm -f "$err"
exit "$status"
