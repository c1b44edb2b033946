#!/bin/sh
# Fails when a program given as an argument holds a test double: the fake serial device,
# the clock injection, the loop's reallocation setters or the set-up fault hooks.
status=0
for prog in "$@"; do
    found=$(nm -C "$prog" | grep -E 'KxFakeSerialDevice|kxClockInject|kxFdSetRealloc|kxTimersSetRealloc|kxTickSetClock|Setup_set_hook')
    if [ -n "$found" ]; then
        echo "$prog holds test doubles:"
        echo "$found"
        status=1
    elif ! nm "$prog" | grep -qE ' T main$'; then
        echo "$prog: no symbol table to check"
        status=1
    else
        echo "$prog: no test double"
    fi
done
exit $status
