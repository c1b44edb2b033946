#!/usr/bin/env bash
# make bench: the suite's footprint on the board. Stripped sizes of the PowerPC kxsp and
# kxcmd (static programs), then the largest parts of kxsp by object file (what each archive
# member brings into the link map) and by symbol. Uses the PowerPC build next to the native
# one (build-ppc, as `make test-ppc` makes it; KX_PPC_BUILD names another) and builds just
# these two programs in it (not with KX_BENCH_SMOKE=1, the smoke test); prints a note when
# it is missing.
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
top=$(realpath "$here/../..")
ppc=${KX_PPC_BUILD:-$top/build-ppc}
. "$top/testing/support/kxprograms.sh"
strip=powerpc-linux-gnu-strip
nm=powerpc-linux-gnu-nm
if [ ! -f "$ppc/build.ninja" ] || ! command -v "$strip" >/dev/null; then
  echo "no PowerPC build (run make test-ppc first): footprint not measured"
  exit 0
fi
if [ "${KX_BENCH_SMOKE:-}" != 1 ]; then
  cmake --build "$ppc" --target kxsp kxcmd >/dev/null || exit 0
fi
kxsp=$(kx_program "$ppc" kxsp) && kxcmd=$(kx_program "$ppc" kxcmd) || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for prog in "$kxsp" "$kxcmd"; do
  name=$(basename "$prog")
  "$strip" -o "$tmp/$name" "$prog"
  size=$(stat -c %s "$tmp/$name")
  printf '%-6s stripped %8d bytes (%d KiB)\n' "$name" "$size" $((size / 1024))
done
echo "kxsp: largest symbols (text and data, bytes)"
"$nm" --size-sort -S -C --radix=d "$kxsp" | sort -k2,2nr | head -15 |
  awk '{ s = $2 + 0; $1 = ""; $2 = ""; printf "  %8d %s\n", s, $0 }'
map="$kxsp.map"
if [ -f "$map" ]; then
  echo "kxsp: largest contributions (bytes)"
  python3 "$here/footprint_map.py" "$map"
fi
