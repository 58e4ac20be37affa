#!/usr/bin/env bash
# Runs inside scripts/lib/vm: 2 MB written into each line whose ends are QEMU's
# emulated chips, with its far end never read. A line nobody reads must not
# stop the machine: every writer must finish, with each byte taken (those
# the far end has no room for are lost, as on a real line), within its own
# time-out, and this script must get to report what it saw.
set -uo pipefail
passed=0 failed=0
bytes=$((4096 * 500))

# flood WRITER FAR
flood() {
    stty -F "$1" raw -echo
    stty -F "$2" raw -echo
    local start end status written
    start=$(date +%s%N)
    timeout 120 dd if=/dev/zero of="$1" bs=4096 count=500 2>"/tmp/flood.err"
    status=$?
    end=$(date +%s%N)
    written=$(sed -n 's/^\([0-9]*\) bytes.*/\1/p' /tmp/flood.err)
    local seen="$1 -> $2 (unread): dd status $status, ${written:-?} of $bytes bytes written in $(((end - start) / 1000000)) ms"
    if [ "$status" -eq 0 ] && [ "${written:-0}" -eq "$bytes" ]; then
        echo "PASS   : $seen"
        passed=$((passed + 1))
    else
        echo "FAIL!  : $seen"
        cat /tmp/flood.err
        failed=$((failed + 1))
    fi
}

flood /dev/ttyUSB0 /dev/ttyS4   # FTDI chip: QEMU writes until all is taken
flood /dev/ttyS4 /dev/ttyUSB0
flood /dev/ttyS0 /dev/ttyS1
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
