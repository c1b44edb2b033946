#!/usr/bin/env bash
# Runs a command line a user runs first (`make demo`'s roads, a bench script of `make bench`)
# as the user does, from the source tree with nothing but the build directory to go by, and
# checks what the user would see: status 0, no "missing program" line, and for every -e
# PATTERN (an extended regular expression) a line that matches it.
#
#   front_door.sh -e PATTERN [-e PATTERN ...] -- COMMAND ARGS...
#
# Status 77 (skipped) when not run as root: the demo and the benches need namespaces.
set -u
patterns=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [ "$1" = "-e" ] && [ $# -ge 2 ] || { echo "usage: $0 -e PATTERN ... -- COMMAND..." >&2; exit 2; }
  patterns+=("$2")
  shift 2
done
shift
if [ "$(id -u)" != 0 ]; then
  echo "needs root: skipped"
  exit 77
fi
# What the test runner knows of the build must not stand in for what the command finds itself.
unset KX_BINARY_DIR KXSP KXCMD KXMBPEER BOXHOST CONFIGD_STANDIN URL_PROBE
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
status=$?
cat "$out"
fail=0
if [ "$status" -ne 0 ]; then
  echo "FAILED: exit status $status"
  fail=1
fi
if grep -q "missing program" "$out"; then
  echo "FAILED: a program was not found"
  fail=1
fi
for p in "${patterns[@]}"; do
  if ! grep -Eq -- "$p" "$out"; then
    echo "FAILED: no line matches: $p"
    fail=1
  fi
done
exit "$fail"
