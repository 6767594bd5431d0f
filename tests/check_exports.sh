#!/bin/sh
# Lists the dynamic symbols the library defines and fails on any that is not a KRO_ function.
set -eu
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
echo "$syms" | grep -q '^KRO_' || { echo "no KRO_ symbols exported"; exit 1; }
others=$(echo "$syms" | grep -v '^KRO_' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$others" ]; then
  echo "unexpected exported symbols:"; echo "$others"; exit 1
fi
