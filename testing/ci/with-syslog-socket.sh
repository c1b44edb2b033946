#!/bin/bash
# Runs a command as on a machine whose /dev/log is a syslog daemon's socket (a daemon
# without systemd, as in many containers): in a mount namespace of its own, /dev becomes a
# tmpfs holding binds of the machine's entries, and "/dev/log" there is a datagram socket
# bound by a small listener that appends every line it receives to SYSLOG_FILE (default: a
# new temporary file, named at the end). The machine's own /dev is not touched. Root only.
#
#   testing/ci/with-syslog-socket.sh make test
#   testing/ci/with-syslog-socket.sh sh -c 'cd build && ctest --output-on-failure -j8'
#
# Exits with the command's status.
set -eu

if [ "${KX_SYSLOG_SOCKET_NS:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "$0: needs root (mount namespace)" >&2
        exit 2
    fi
    KX_SYSLOG_SOCKET_NS=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
unset KX_SYSLOG_SOCKET_NS

saved=$(mktemp -d "${TMPDIR:-/tmp}/kx-dev.XXXXXX")
mount --rbind /dev "$saved"
mount -t tmpfs -o nosuid,mode=0755 tmpfs /dev
for from in "$saved"/* "$saved"/.[!.]*; do
    [ -e "$from" ] || [ -L "$from" ] || continue
    name=${from##*/}
    to=/dev/$name
    # The machine's own log, whatever it is, gives way to the daemon's socket below.
    [ "$name" = log ] && continue
    if [ "$name" = ptmx ]; then
        # A bound ptmx no longer finds its devpts; containers link it instead.
        ln -s pts/ptmx "$to"
    elif [ -L "$from" ]; then
        cp -P "$from" "$to"
    elif [ -d "$from" ]; then
        mkdir "$to"
        mount --rbind "$from" "$to"
    else
        : >"$to"
        mount --bind "$from" "$to"
    fi
done
umount -l "$saved"
rmdir "$saved"

log=${SYSLOG_FILE:-$(mktemp "${TMPDIR:-/tmp}/kx-syslog.XXXXXX")}
python3 - "$log" <<'EOF' &
import socket
import sys

s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536).rstrip(b"\n") + b"\n")
EOF
daemon=$!
for _ in $(seq 300); do
    [ -S /dev/log ] && break
    sleep 0.1
done
if [ ! -S /dev/log ]; then
    echo "$0: the listener did not bind /dev/log" >&2
    kill "$daemon" 2>/dev/null || true
    exit 2
fi

rc=0
"$@" || rc=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
echo "with-syslog-socket: /dev/log was a socket; $(wc -l <"$log") lines reached it ($log)"
exit "$rc"
