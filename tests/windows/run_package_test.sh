#!/usr/bin/env bash
# The Windows ZIP as a developer takes it: unpacked into an empty directory, it holds the
# stripped DLLs and programs, the header, the export list and both import libraries; a small
# host built with the MinGW compiler against nothing but its include\ and lib\ (once through
# libkro.dll.a, once through kro.lib) runs under Wine with nothing but its bin\ on the path,
# against the package's own kro-sim.exe, driven by the package's own kroctl.exe.
#
# usage: run_package_test.sh ZIP TRIPLE EXAMPLES_DIR
#   Wine is $KRO_WINE, its prefix $WINEPREFIX (scripts/test-windows sets both).
set -u
zip=$1 triple=$2 examples=$3
here=$(cd "$(dirname "$0")" && pwd)
kroctl=  # set once the package is unpacked
source "$here/../../tools/tests/sim_fixture.sh"

unzip -q "$zip" -d "$work/unpacked" || { echo "cannot unpack $zip"; exit 1; }
pkg=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
for f in bin/kro.dll bin/QelEncryption.dll bin/kroctl.exe bin/kro-sim.exe include/kro.h \
         lib/kro.lib lib/libkro.dll.a lib/kro.def LICENSE README.txt; do
  check "the package holds $f" [ -f "$pkg/$f" ]
done
check "the package holds no manual pages or bash completion" \
  bash -c '[ -z "$(find "$1" -path "*/man/*" -o -path "*bash-completion*")" ]' _ "$pkg"
check "the package holds nothing but the two DLLs that a host needs at run time" \
  bash -c '[ "$(cd "$1/bin" && ls *.dll | tr "\n" " ")" == "QelEncryption.dll kro.dll " ]' _ "$pkg"
for f in bin/kro.dll bin/QelEncryption.dll bin/kroctl.exe bin/kro-sim.exe; do
  check "$f is stripped" bash -c '! "$1" -h "$2" | grep -q "\.debug_"' _ "$triple-objdump" "$pkg/$f"
done
check "kro.def names every function of kro.h" bash -c \
  '[ "$(sed -n "s/^KRO_API([a-z0-9_]*) \(KRO_[A-Za-z0-9_]*\)(.*/\1/p" "$1" | sort)" == "$(sed -n "s/^  *\(KRO_[A-Za-z0-9_]*\)\(@[0-9]*\)\{0,1\}$/\1/p" "$2" | sort)" ]' \
  _ "$pkg/include/kro.h" "$pkg/lib/kro.def"

# The host, built from the example's source against the package alone.
mkdir -p "$work/host"
cp "$examples/c_session.c" "$work/host/"
for lib in libkro.dll.a kro.lib; do
  exe=$work/host/c_session-${lib%%.*}.exe
  status=0
  out=$(cd "$work/host" && "$triple-gcc" -std=c99 -pedantic-errors -Werror -I "$pkg/include" c_session.c \
          "$pkg/lib/$lib" -o "$exe" 2>&1) || status=$?
  err=
  check "a host links against the package's $lib alone" [ "$status" -eq 0 ]
done

# Nothing but the package's bin\ is on the DLL path.
export WINEPATH="$(cd "$pkg/bin" && pwd)"
printf '#!/bin/sh\nexec "%s" --exec "%s" "$@"\n' "$here/under_wine.sh" "$pkg/bin/kro-sim.exe" >"$work/kro-sim"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$here/under_wine.sh" "$pkg/bin/kroctl.exe" >"$work/kroctl"
chmod +x "$work/kro-sim" "$work/kroctl"
kroctl=$work/kroctl
start_sim "$work/kro-sim"
expect 0 '' file download "$examples/demo.bas"
for lib in libkro kro; do
  status=0
  out=$("$here/under_wine.sh" "$work/host/c_session-$lib.exe" 127.0.0.1 "$port" demo 2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
  check "the host linked through $lib runs a program with the package's DLLs" \
    bash -c '[ "$1" -eq 0 ] && grep -q "^demo: done" <<<"$2" && grep -Eq "^KRO_SockDisconnect +success" <<<"$2"' _ "$status" "$out"
done
finish
