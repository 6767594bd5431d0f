#!/bin/sh
# The shared library exports exactly the functions QelEncryption.h declares, by their plain
# names, and nothing of libsodium, zlib or the C++ runtime; the Windows export list names the
# same functions.
set -eu
lib=$1
header=$2
def=$3
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
declared=$(sed -n 's/^QEL_EXPORT [a-z0-9_]* QEL_CALL \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
listed=$(sed -n 's/^  *\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' "$def" | sort)
status=0
if [ -z "$declared" ]; then
  echo "no declarations found in $header"
  exit 1
fi
if [ "$exported" != "$declared" ]; then
  echo "exported symbols differ from the declarations in QelEncryption.h:"
  echo "exported:"; printf '%s\n' "$exported"
  echo "declared:"; printf '%s\n' "$declared"
  status=1
fi
if [ "$listed" != "$declared" ]; then
  echo "QelEncryption.def differs from the declarations in QelEncryption.h:"
  echo "listed:"; printf '%s\n' "$listed"
  status=1
fi
exit $status
