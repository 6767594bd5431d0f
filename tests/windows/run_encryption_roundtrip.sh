#!/usr/bin/env bash
# Encryption is one format on Windows and Linux: a project encrypted by kroctl.exe runs on a
# native kro-sim that holds the key, and one encrypted by the native kroctl runs on kro-sim.exe;
# an encrypted file's digest is the same on both.
#
# usage: run_encryption_roundtrip.sh KROCTL_EXE KRO_SIM_EXE KROCTL KRO_SIM
#   KROCTL_EXE and KRO_SIM_EXE are commands that run the Windows programs (under Wine);
#   KROCTL and KRO_SIM the native ones.
set -u
kroctl_exe=$1 sim_exe=$2 native_kroctl=$3 native_sim=$4
kroctl=$native_kroctl
source "$(dirname "$0")/../../tools/tests/sim_fixture.sh"

key='both systems key'
printf '%s\n' "$key" >"$work/key"
project() {  # project DIR: a plain project of one program
  mkdir -p "$1"
  cat >"$1/$(basename "$1").kroprj" <<'XML'
<?xml version="1.0" encoding="GB2312"?>
<Project>
  <Programs>
    <Program TaskType="0" Name="Secret.bas"/>
  </Programs>
</Project>
XML
  printf 'PRINT "sealed on %s"\n' "$2" >"$1/Secret.bas"
}

# roundtrip LABEL ENCRYPTING_KROCTL SIM: encrypts a project with the one, runs it on the other.
roundtrip() {
  local label=$1 encrypting=$2 sim=$3
  local dir=$work/$label
  project "$dir/plain/Plain" "$label"
  mkdir -p "$dir/pc"
  status=0
  out=$("$encrypting" encrypt project "$dir/plain/Plain" "$dir/pc/Sealed" <"$work/key" 2>"$work/stderr") || status=$?
  err=$(cat "$work/stderr")
  if [ "$status" -eq 0 ] && [ -s "$dir/pc/Sealed/Secret.enc" ] && [ ! -e "$dir/pc/Sealed/Secret.bas" ]; then pass "$label: encrypt project"; else
    fail "$label: encrypt project"
  fi
  start_sim "$sim" --key "$key"
  expect_match 0 $'\nfiles: 2\n' project download "$dir/pc" Sealed
  expect 0 '' compile Secret
  expect 0 "sealed on $label" run Secret --follow
  stop_sim
}

roundtrip windows-to-linux "$kroctl_exe" "$native_sim"
roundtrip linux-to-windows "$native_kroctl" "$sim_exe"

# A file: the digest kroctl prints (the plain source's) is the same on both systems, and each
# encrypted file runs on a controller of the other system.
printf 'PRINT "one file"\n' >"$work/one.bas"
windows_digest=$("$kroctl_exe" encrypt file "$work/one.bas" "$work/win/one.enc" <"$work/key")
linux_digest=$("$native_kroctl" encrypt file "$work/one.bas" "$work/linux/one.enc" <"$work/key")
check "encrypt file prints one digest on both systems" [ -n "$windows_digest" -a "$windows_digest" == "$linux_digest" ]
for pair in "win:$native_sim" "linux:$sim_exe"; do
  made=${pair%%:*} sim=${pair#*:}
  start_sim "$sim" --key "$key"
  expect 0 '' file download "$work/$made/one.enc"
  expect 0 '' compile one
  expect 0 'one file' run one --follow
  stop_sim
done
finish
