#!/usr/bin/env bash
# Controls outside the skin's opaque pixels on a bare X11 server: the shipped layout's language buttons
# lie in the skin's see-through margin. Made visible, each must be seen and take a click, and the second
# language must switch the status line and the first switch it back.
set -euo pipefail
source "$VENDARIA_SOURCE/tests/desktop/game.sh"
chmod 700 "$work/home"

jq '(.controls[] | select(.name == "engBtn" or .name == "secondlangBtn")) |= (.visible = true | .enabled = true)' \
    "$VENDARIA_SOURCE/resources/layout.json" >"$work/layout.json"
"$VENDARIA_BIN/vendaria-kit" put "$game/vendaria-launcher" rcdata LAYOUT "$work/layout.json" >/dev/null
control() { jq -r --arg n "$1" '.controls[] | select(.name == $n) | "\(.left) \(.top) \(.width) \(.height)"' \
    "$work/layout.json"; }

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
desktop_pids+=("$!")
wait_until 15 test -s "$work/display" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
convert -size 16x16 xc:'#2f8f4f' "$work/desktop.png"
display -window root "$work/desktop.png" || true # sets the root's background, exits non-zero all the same

start_launcher QT_QPA_PLATFORM=xcb
wait_until 30 game_current || { echo "FAIL: no update" >&2; cat "$work/launcher.out" >&2; exit 1; }
wid=$(xdotool search --sync --onlyvisible --pid "$launcher_pid" | head -n1)
xdotool windowmove --sync "$wid" 37 23 || true
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"

# status NAME: the status line's pixels as the screen shows them, saved as NAME.png.
read -r sx sy sw sh < <(control lblStatus)
status() {
    import -window root "$work/screen.png"
    convert "$work/screen.png" -crop "${sw}x${sh}+$((X + sx))+$((Y + sy))" +repage "$work/$1.png"
}
same() { [[ $(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true) == 0 ]]; }
# click NAME: a click at the centre of the control.
click() {
    local x y w h
    read -r x y w h < <(control "$1")
    xdotool mousemove --sync $((X + x + w / 2)) $((Y + y + h / 2)) click 1
    xdotool mousemove --sync $((X + 5)) $((Y + 300)) # away, so that no hover picture stays
    sleep 0.5
}

failures=0
status first
click secondlangBtn
status second
if same first second; then
    echo "FAIL: the second-language button did not switch the status line" >&2
    failures=$((failures + 1))
fi
click engBtn
status back
if ! same first back; then
    echo "FAIL: the English button did not bring the status line back" >&2
    failures=$((failures + 1))
fi
if ! kill -0 "$launcher_pid" 2>/dev/null; then
    echo "FAIL: the launcher ended" >&2
    cat "$work/launcher.out" >&2
    failures=$((failures + 1))
fi
echo "language buttons at the skin's edge: $failures failure(s)"
exit $((failures > 0))
