#!/usr/bin/env bash
# Runs inside scripts/lib/vm: the link's tests on the kernel's own serial
# drivers, then the program itself in a real X display, driven with real
# mouse and key input: it picks the USB adapter (COM13, /dev/ttyACM0) from
# the drop-down list, and a slider step must reach that adapter's far end.
#   tests/vm/real_drivers.sh BUILD
set -uo pipefail
build=$1
status=0

# Until the command succeeds, at most $1 tenths of a second.
within() {
    local tries=$1
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

echo "== the link on real drivers"
"$build/tests/tst_realdrivers" || status=1

echo "== the package's udev rule on real drivers"
# udev as the installed package has it, asked what it would do when each
# device appears (udevadm 257 indents the properties it lists, 252 does not): the USB adapters named in the rule get the seat's uaccess
# tag, nothing else does.
rules=/run/udev/rules.d
mkdir -p "$rules"
cp app/60-torvane-servo.rules "$rules/"
udev_failed=0
for pair in ttyUSB0:yes ttyUSB2:yes ttyUSB3:yes ttyUSB4:yes ttyUSB1:no ttyACM0:no ttyS0:no; do
    device=${pair%%:*} tagged=${pair##*:}
    said=$(udevadm test --action=add "/sys/class/tty/$device" 2>&1 | sed -n 's/^ *\(\(CURRENT_\)\{0,1\}TAGS=\)/\1/p' | tr '\n' ' ')
    got=no
    [[ $said == *":uaccess:"* ]] && got=yes
    if [ "$got" = "$tagged" ]; then
        echo "PASS   : $device ($(basename "$(readlink -f "/sys/class/tty/$device/device/driver")")): uaccess $got ${said:+($said)}"
    else
        echo "FAIL!  : $device: uaccess $got, expected $tagged (udevadm test said: ${said:-no tags})"
        udev_failed=1
    fi
done
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rules/60-torvane-servo.rules" || udev_failed=1
fi
rm "$rules/60-torvane-servo.rules"
[ $udev_failed -eq 0 ] || status=1

echo "== the program on a real adapter"
export DISPLAY=:7 QT_QPA_PLATFORM=xcb
# -noreset: the probe below leaving must not take the display away a moment.
Xvfb :7 -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
within 100 xdotool getdisplaygeometry

far=/tmp/far-end
stty -F /dev/ttyGS0 raw -echo
cat /dev/ttyGS0 >"$far" &
reader=$!

"$build/app/torvane-servo" &
program=$!
title='8 Channel Serial Servo Control For Board Torvane V1.0'
window=$(timeout 30 xdotool search --sync --name "^$title\$" | head -1)

# How many of the program's windows show: an open list or a tooltip is one
# more.
shown() { xdotool search --onlyvisible --pid "$program" --name '' 2>/dev/null | wc -l; }
more_than() { [ "$(shown)" -gt "$1" ]; }
no_more_than() { [ "$(shown)" -le "$1" ]; }
steps_failed=0
step_failed() { echo "FAIL!  : $*"; steps_failed=1; }

# Window-relative points: a list field's middle, the first slider's up arrow.
alone=$(shown)
open_list() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    within 100 more_than "$alone" || step_failed "no list dropped down at $1,$2 within 10 s"
}
choose() {
    open_list "$1" "$2"
    xdotool type --delay 50 "$3"
    xdotool key Return
    within 100 no_more_than "$alone" || step_failed "the list at $1,$2 stayed open"
}
choose 350 65 B      # ID Address: B
choose 559 65 20     # Delay Time: 20
# Com Port: the drop-down probes; an entry's tooltip names its adapter.
open_list 199 65
if [ -d /vm ]; then
    list=$(shown)
    xdotool mousemove --window "$window" 185 121 && xdotool mousemove --window "$window" 186 122
    if within 50 more_than "$list"; then
        eval "$(xdotool getwindowgeometry --shell "$window")"
        import -window root -crop "700x300+$X+$Y" /vm/tooltip.png 2>/dev/null
    else
        echo "no tooltip within 5 s: no screenshot of it"
    fi
fi
xdotool type --delay 50 COM13  # the pick opens the port
xdotool key Return
within 100 test -e /run/lock/LCK..ttyACM0 || step_failed "COM13 was not opened: no lock file for ttyACM0 within 10 s"
# Channel 1 one step up: 149 -> 148, servo position 152.
xdotool mousemove --window "$window" 104 185 click 1
within 100 sh -c '[ "$(stat -c %s "$1")" -ge 4 ]' sh "$far" || step_failed "nothing reached the far end within 10 s"
[ -d /vm ] && import -window "$window" /vm/window.png 2>/dev/null
kill "$program" "$reader" 2>/dev/null
wait "$program" "$reader" 2>/dev/null
[ $steps_failed -eq 0 ] || status=1

got=$(od -An -tx1 "$far" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
expected="0b 01 98 14"
if [ "$got" = "$expected" ]; then
    echo "PASS   : a slider step reached /dev/ttyGS0: $got"
    echo "1 passed, 0 failed"
else
    echo "FAIL!  : /dev/ttyGS0 got '$got', expected '$expected'"
    echo "0 passed, 1 failed"
    status=1
fi
exit $status
