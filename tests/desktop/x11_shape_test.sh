#!/usr/bin/env bash
# The translucent window on a bare X11 display, over a desktop of a known colour. With a compositing
# manager the desktop shows through the skin's fully transparent pixels by blending; without one the
# window is cut to its opaque skin (alpha 128 and above), so the desktop shows everywhere else, shadow
# included, never black. Either way the skin's opaque pixels show the skin (the controls cover a part).
set -euo pipefail
source "$VENDARIA_SOURCE/tests/desktop/game.sh"
chmod 700 "$work/home"

skin=${VENDARIA_SKIN:?the skin picture of this build}
# The bare server's root gets a colour of its own; xcompmgr paints a root without a picture grey.
convert -size 16x16 xc:'#2f8f4f' "$work/desktop.png"
# Masks of the skin, white where a pixel counts: no alpha at all, less than half, full alpha.
convert "$skin" -alpha extract -threshold 0 -negate "$work/clear.png"
convert "$skin" -alpha extract -threshold 50% -negate "$work/translucent.png"
convert "$skin" -alpha extract -threshold 99.9% "$work/opaque.png"
convert "$skin" -alpha off "$work/skin-colour.png"

# count MASK IMAGE REFERENCE: the pixels of MASK where IMAGE differs from REFERENCE.
count() {
    convert "$2" "$3" -compose difference -composite -separate -evaluate-sequence max -threshold 0 \
        "$1" -compose multiply -composite -format '%[fx:round(w*h*mean)]' info:
}
pixels() { convert "$1" -format '%[fx:round(w*h*mean)]' info:; }

failures=0
for kind in bare composited; do
    exec 9>"$work/display"
    Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb-$kind.log" 2>&1 &
    xvfb=$!
    desktop_pids+=("$xvfb")
    wait_until 15 test -s "$work/display" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(cat "$work/display")
    if [[ $kind == bare ]]; then
        # display sets the root window's background and exits non-zero even when it did.
        display -window root "$work/desktop.png" || true
        desktop_colour='#2f8f4f'
    else
        desktop_colour='#808080'
        xcompmgr >"$work/xcompmgr.log" 2>&1 &
        cm=$!
        desktop_pids+=("$cm")
        sleep 1
    fi
    rm -f "$game/data.dat"
    start_launcher QT_QPA_PLATFORM=xcb
    wait_until 30 game_current || { echo "FAIL ($kind): no update" >&2; cat "$work/launcher.out" >&2; exit 1; }
    wid=$(xdotool search --sync --onlyvisible --pid "$launcher_pid" | head -n1)
    # Off the screen's corner, so that the window and the desktop beside it are different pixels.
    xdotool windowmove --sync "$wid" 37 23 || true
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    import -window root "$work/$kind.png"
    convert "$work/$kind.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$work/$kind-window.png"
    convert "$work/$kind-window.png" -fill "$desktop_colour" -colorize 100 "$work/$kind-desktop.png"
    desktop=$(convert "$work/$kind.png" -format '%[pixel:p{1,1}]' info:)
    # Where the desktop must show: every pixel without alpha, and without a compositor every pixel less
    # than half opaque.
    if [[ $kind == bare ]]; then see_through=$work/translucent.png; else see_through=$work/clear.png; fi
    hidden=$(count "$see_through" "$work/$kind-window.png" "$work/$kind-desktop.png")
    wrong=$(count "$work/opaque.png" "$work/$kind-window.png" "$work/skin-colour.png")
    opaque=$(pixels "$work/opaque.png")
    echo "$kind: window ${WIDTH}x${HEIGHT} at $X,$Y; desktop $desktop; $hidden of $(pixels "$see_through")" \
        "see-through pixels hide the desktop; $wrong of $opaque opaque pixels differ from the skin"
    if ((X == 0 && Y == 0)); then
        echo "FAIL ($kind): the window was not moved off the screen's corner" >&2
        failures=$((failures + 1))
    fi
    if [[ $desktop != "$(convert "xc:$desktop_colour" -format '%[pixel:p{0,0}]' info:)" ]]; then
        echo "FAIL ($kind): the desktop beside the window shows $desktop" >&2
        failures=$((failures + 1))
    fi
    if ((hidden != 0)); then
        echo "FAIL ($kind): the skin's transparent parts hide the desktop" >&2
        failures=$((failures + 1))
    fi
    # The controls lie over a part of the skin; the rest of it must be the skin itself.
    if ((wrong * 4 > opaque)); then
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
