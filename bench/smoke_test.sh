#!/usr/bin/env bash
# Smoke test of the benchmark generator: a small area of every format, exported by relaydoc,
# must hand over exactly its fax requests (one in a hundred messages).
#   bench/smoke_test.sh GENERATOR RELAYDOC
set -euo pipefail
gen=$1
relaydoc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each run finds its own configuration, whatever this machine has installed.
unset RELAYDOC
export RELAYDOC_SYSCONFDIR=$work/etc
for id in J:area S:area H:001 E:0001 F:; do
  letter=${id%%:*}
  root=$work/$letter
  mkdir -p "$root/AREA1" "$root/run/out" "$root/run/hold"
  case $letter in
    J | S) area=$letter$root/area ;;
    H) area=H001$root/ ;;
    E) area=E0001$root/ ;;
    F) area=F$root/msgs/ && mkdir -p "$root/msgs" ;;
  esac
  short=""
  [ "$letter" = H ] && short=short
  read -r stored faxes < <("$gen" "$area" 300 $short)
  [ "$stored" = 300 ] && [ "$faxes" = 3 ] || { echo "$letter: generated $stored/$faxes"; exit 1; }
  printf '[FAXDIRS]\r\nMSGAREAID=%s\r\nFAXOUT=%s/\r\nHOLDDIR=%s/\r\nFAXDIR=%s/\r\nLOGFILE=%s/RELAYDOC.LOG\r\n' \
    "$area" "$root/run/out" "$root/run/hold" "$root/run" "$root/run" >"$root/run/RELAYDOC.INI"
  printf '555\r\n' >"$root/run/PREFIX.LCL"
  (cd "$root/run" && "$relaydoc" /Q >/dev/null)
  grep -q 'Msgs Read: 3  Good: 3  Error: 0' "$root/run/RELAYDOC.LOG" ||
    { echo "$letter: export did not take the 3 requests"; cat "$root/run/RELAYDOC.LOG"; exit 1; }
  [ "$(ls "$root/run/out" | wc -l)" = 3 ] || { echo "$letter: fax files missing"; exit 1; }
done
echo "bench generator smoke test passed"
