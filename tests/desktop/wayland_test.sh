#!/usr/bin/env bash
# The launcher as a native Wayland client of a headless weston: its window comes up and an update runs
# to the end. The platform is asked for by name, so a launcher that cannot be a Wayland client fails
# rather than falling back to another platform.
set -euo pipefail
source "$VENDARIA_SOURCE/tests/desktop/game.sh"
chmod 700 "$work/home"
export XDG_RUNTIME_DIR=$work/home
weston --backend=headless-backend.so --socket=vendaria-test --idle-time=0 --no-config \
    >"$work/weston.log" 2>&1 &
desktop_pids+=("$!")
if ! wait_until 15 test -S "$work/home/vendaria-test"; then
    echo "FAIL: weston did not start" >&2
    cat "$work/weston.log" >&2
    exit 1
fi
start_launcher QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=vendaria-test
if ! wait_until 30 game_current; then
    echo "FAIL: the update did not end" >&2
    cat "$work/launcher.out" "$work/weston.log" >&2
    exit 1
fi
sleep 0.5
if ! kill -0 "$launcher_pid" 2>/dev/null; then
    echo "FAIL: the launcher ended" >&2
    cat "$work/launcher.out" >&2
    exit 1
fi
if grep -q '^\[' "$work/launcher.out"; then
    echo "FAIL: a box was shown" >&2
    cat "$work/launcher.out" >&2
    exit 1
fi
echo "wayland: update done on headless weston"
