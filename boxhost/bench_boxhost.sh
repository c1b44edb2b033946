#!/usr/bin/env bash
# make bench: sandbox write throughput (dd bs=4k and bs=128k) and metadata operations per
# second through a mounted boxhost, each against a plain directory; start-up time with
# 10 000 and 50 000 entries, side by side and down a chain of directories. Needs root.
# KX_BENCH_SMOKE=1 (the smoke test): small amounts only, nothing built.
build=${1:-build}
if [ "${KX_BENCH_SMOKE:-}" != 1 ]; then
  cmake --build "$build" --target boxhost >/dev/null || exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../testing/support/kxprograms.sh"
kx_program "$build" boxhost >/dev/null || exit 1
KX_BINARY_DIR=$(realpath "$build") KX_SOURCE_DIR=$(realpath "$here/..") \
  /usr/bin/python3 "$here/tests/bench_mount.py"
