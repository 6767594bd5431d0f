#!/bin/sh
# The shared library exports exactly the functions kro.h declares, by their plain names, and
# nothing else of ours; the Windows export list names the same functions.
set -eu
lib=$1
header=$2
def=$3
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
declared=$(sed -n 's/^KRO_API([a-z0-9_]*) \(KRO_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
listed=$(sed -n 's/^  *\(KRO_[A-Za-z0-9_]*\)$/\1/p' "$def" | sort)
status=0
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the declarations in kro.h:"
  printf '%s\n' "$exported" > /tmp/kro_exported.$$
  printf '%s\n' "$declared" | diff /tmp/kro_exported.$$ - || true
  rm -f /tmp/kro_exported.$$
  status=1
fi
if [ "$listed" != "$declared" ]; then
  echo "kro.def differs from the declarations in kro.h"
  status=1
fi
exit $status
