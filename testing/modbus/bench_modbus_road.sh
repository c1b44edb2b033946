#!/usr/bin/env bash
# `make bench`: the Modbus road through kxsp with real Modbus peers, measured (figures only).
# Argument: the build directory (default: build). MODBUS_BENCH_SECONDS sets the length of each
# run; KX_BENCH_SMOKE=1 (the smoke test) makes it one second and builds nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=5
[ "${KX_BENCH_SMOKE:-}" != 1 ] || seconds=1
[ "${KX_BENCH_SMOKE:-}" = 1 ] || cmake --build "$build" --target kxsp kxmbpeer >/dev/null
exec python3 "$here/modbus_bench.py" "$build" "${MODBUS_BENCH_SECONDS:-$seconds}"
