#!/usr/bin/env bash
# The translucent window on a bare X11 display: with a compositing manager the desktop shows through the
# skin's transparent parts by blending; without one the window is shaped from the skin's alpha. Either
# way a pixel outside the skin shows what the desktop shows beside the window (xcompmgr paints the root
# grey, a bare server white), never black.
set -euo pipefail
source "$VENDARIA_SOURCE/tests/desktop/game.sh"
chmod 700 "$work/home"

failures=0
for kind in bare composited; do
    exec 9>"$work/display"
    Xvfb -displayfd 9 -wr -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb-$kind.log" 2>&1 &
    xvfb=$!
    desktop_pids+=("$xvfb")
    wait_until 15 test -s "$work/display" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(cat "$work/display")
    if [[ $kind == composited ]]; then
        xcompmgr >"$work/xcompmgr.log" 2>&1 &
        cm=$!
        desktop_pids+=("$cm")
        sleep 1
    fi
    rm -f "$game/data.dat"
    start_launcher QT_QPA_PLATFORM=xcb
    wait_until 30 game_current || { echo "FAIL ($kind): no update" >&2; cat "$work/launcher.out" >&2; exit 1; }
    wid=$(xdotool search --sync --onlyvisible --pid "$launcher_pid" | head -n1)
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    import -window root "$work/$kind.png"
    pixel() { convert "$work/$kind.png" -format "%[pixel:p{$1,$2}]" info:; }
    corner=$(pixel $((X + 1)) $((Y + 1)))
    centre=$(pixel $((X + WIDTH / 2)) $((Y + HEIGHT / 2)))
    desktop=$(pixel 1 1)
    echo "$kind: window ${WIDTH}x${HEIGHT} at $X,$Y; desktop $desktop, skin corner $corner, centre $centre"
    if [[ $corner != "$desktop" ]]; then
        echo "FAIL ($kind): outside the skin shows $corner, not the desktop" >&2
        failures=$((failures + 1))
    fi
    if [[ $centre == "$desktop" ]]; then
        echo "FAIL ($kind): the skin itself is not shown" >&2
        failures=$((failures + 1))
    fi
    kill "$launcher_pid"; wait "$launcher_pid" 2>/dev/null || true
    if [[ $kind == composited ]]; then
        kill "$cm"
        wait "$cm" 2>/dev/null || true
    fi
    kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
done
exit $((failures > 0))
