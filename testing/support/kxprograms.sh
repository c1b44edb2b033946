# Where the programs of a build are, for shell scripts (source this file); the same lookup
# as kxprograms.py: CMake lists every program of a build in <build>/programs.txt.
#
#   kx_program BUILD NAME    prints the path of program NAME of build directory BUILD; on
#                            standard error a "missing program" line and status 1 when the
#                            build does not list it or it is not there.
kx_program() {
  local list="$1/programs.txt" path
  path=$(awk -F '\t' -v n="$2" '$1 == n { print $2; exit }' "$list" 2>/dev/null)
  if [ -z "$path" ]; then
    echo "missing program $2: $list lists no such program (configure and build first: make)" >&2
    return 1
  fi
  if [ ! -x "$path" ]; then
    echo "missing program $2: $path is not there (build first: make)" >&2
    return 1
  fi
  printf '%s\n' "$path"
}
