#!/usr/bin/env bash
# make bench: anchor-host forwarding figures (iperf3 through the home agent, both tunnel
# kinds). Argument: the build directory. KX_BENCH_SMOKE=1 (the smoke test): one second per
# figure, nothing built.
set -u
build=${1:-build}
[ "${KX_BENCH_SMOKE:-}" = 1 ] || cmake --build "$build" --target anchor-host roam-client configd-standin mip_logrun >/dev/null
python3 "$(dirname "$0")/tests/bench_anchorhost.py" "$(cd "$build" && pwd)"
