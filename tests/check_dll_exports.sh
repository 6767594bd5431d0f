#!/bin/sh
# kro.dll exports exactly the functions kro.h declares, by their plain names (no "_" prefix and
# no "@n" of __stdcall on 32-bit x86), and the Windows export list names the same functions.
# It needs no DLL of the compiler's runtime beside it, and takes nothing from QelEncryption.dll
# but Encrypt_File and CalculateCRC. A program given as the fifth argument, linked against the
# import library, imports only names kro.h declares, plain ones as well (on 32-bit x86 the
# import library must map the decorated names a compiler makes of kro.h onto them).
#   check_dll_exports.sh kro.dll kro.h kro.def [objdump [program.exe]]
set -eu
dll=$1
header=$2
def=$3
objdump=${4:-x86_64-w64-mingw32-objdump}
client=${5:-}
dump=$("$objdump" -p "$dll")
# Each imported DLL with the names taken from it, as "dll name".
imports_of() {
  printf '%s\n' "$1" | awk '
    /^[[:space:]]*DLL Name:/ { dll = $3; next }
    dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+/ { print dll, $3; next }
    /^$/ { dll = "" }'
}
exported=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
declared=$(sed -n 's/^KRO_API([a-z0-9_]*) \(KRO_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
listed=$(sed -n 's/^  *\(KRO_[A-Za-z0-9_]*\)$/\1/p' "$def" | sort)
imports=$(imports_of "$dump")
status=0
if [ -z "$declared" ]; then
  echo "no KRO_API declarations found in $header"
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "exports of $dll differ from the declarations in kro.h (< exported, > declared):"
  printf '%s\n' "$exported" > "${TMPDIR:-/tmp}/kro_dll_exported.$$"
  printf '%s\n' "$declared" | diff "${TMPDIR:-/tmp}/kro_dll_exported.$$" - || true
  rm -f "${TMPDIR:-/tmp}/kro_dll_exported.$$"
  status=1
fi
if [ "$listed" != "$declared" ]; then
  echo "kro.def differs from the declarations in kro.h"
  status=1
fi
runtime=$(printf '%s\n' "$imports" | awk '{print $1}' | sort -u | grep -i -E '^(libstdc\+\+|libgcc|libwinpthread)' || true)
if [ -n "$runtime" ]; then
  echo "$dll needs the compiler's runtime DLLs:" $runtime
  status=1
fi
qel=$(printf '%s\n' "$imports" | awk 'tolower($1) == "qelencryption.dll" {print $2}' | sort | tr '\n' ' ')
if [ "$qel" != "CalculateCRC Encrypt_File " ]; then
  echo "$dll takes from QelEncryption.dll: ${qel:-nothing} (expected CalculateCRC Encrypt_File)"
  status=1
fi
if [ -n "$client" ]; then
  taken=$(imports_of "$("$objdump" -p "$client")" | awk 'tolower($1) == "kro.dll" {print $2}' | sort)
  unknown=$(printf '%s\n' "$taken" | grep -v -x -F "$declared" || true)
  if [ -z "$taken" ] || [ -n "$unknown" ]; then
    echo "$client imports from kro.dll: ${unknown:-nothing} (not names kro.h declares)"
    status=1
  fi
fi
[ $status -eq 0 ] && echo "$dll: $(printf '%s\n' "$exported" | wc -l) plain exports, as kro.h declares"
exit $status
