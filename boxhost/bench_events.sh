#!/usr/bin/env bash
# make bench: events per second through "/host/event/control", written once and read by
# ten listeners (fan-out). Needs root.
build=${1:-build}
cmake --build "$build" --target boxhost >/dev/null || exit 0
here=$(cd "$(dirname "$0")" && pwd)
BOXHOST=$(realpath "$build/boxhost/boxhost") KX_SOURCE_DIR=$(realpath "$here/..") \
  /usr/bin/python3 "$here/tests/bench_events.py"
