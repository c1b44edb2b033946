#!/usr/bin/env bash
# `make bench`: the Modbus road through kxsp with real Modbus peers, measured (figures only).
# Argument: the build directory (default: build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cmake --build "$build" --target kxsp kxmbpeer >/dev/null
exec python3 "$here/modbus_bench.py" "$build" "${MODBUS_BENCH_SECONDS:-5}"
