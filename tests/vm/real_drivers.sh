#!/usr/bin/env bash
# Runs inside scripts/lib/vm: the link's tests on the kernel's own serial
# drivers, then the program itself in a real X display, driven with real
# mouse and key input: it picks the USB adapter (COM13, /dev/ttyACM0) from
# the drop-down list, and a slider step must reach that adapter's far end.
#   tests/vm/real_drivers.sh BUILD
set -uo pipefail
build=$1
status=0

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
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

far=/tmp/far-end
stty -F /dev/ttyGS0 raw -echo
cat /dev/ttyGS0 >"$far" &
reader=$!

"$build/app/torvane-servo" &
program=$!
title='8 Channel Serial Servo Control For Board Torvane V1.0'
window=$(timeout 30 xdotool search --sync --name "^$title\$" | head -1)

# Window-relative points: a list field's middle, the first slider's up arrow.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
choose() { click "$1" "$2"; xdotool type --delay 50 "$3"; xdotool key Return; sleep 0.5; }
choose 350 65 B      # ID Address: B
choose 559 65 20     # Delay Time: 20
# Com Port: the drop-down probes; an entry's tooltip names its adapter.
click 199 65
if [ -d /vm ]; then
    xdotool mousemove --window "$window" 185 121 && sleep 0.2 && xdotool mousemove --window "$window" 186 122
    sleep 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "700x300+$X+$Y" /vm/tooltip.png 2>/dev/null
fi
xdotool type --delay 50 COM13  # the pick opens the port
xdotool key Return
sleep 0.5
click 104 185        # channel 1 one step up: 149 -> 148, servo position 152
sleep 1
[ -d /vm ] && import -window "$window" /vm/window.png 2>/dev/null
kill "$program" "$reader" 2>/dev/null
wait "$program" "$reader" 2>/dev/null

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
