# A game folder with the built launcher, stamped with a loopback server's address, and a small release
# on that server; sourced by the desktop tests, not run. Needs VENDARIA_BIN and VENDARIA_SOURCE; sets
# work, game, release_dir. Every process started here is stopped by the EXIT trap.
source "$VENDARIA_SOURCE/tests/server/servers.sh"

work=$(mktemp -d)
desktop_pids=()
desktop_cleanup() {
    local pid
    for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
        pid=${desktop_pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    stop_servers
    rm -rf "$work"
}
trap desktop_cleanup EXIT

mkdir -p "$work/gamedir/data" "$work/release" "$work/game" "$work/home"
head -c 50000 /dev/urandom >"$work/gamedir/data/x.dat"
"$VENDARIA_BIN/vendaria-release" "$work/gamedir" "$work/release" >/dev/null
start_dev_server "$work/release" "$work/server.log"
game=$work/game
cp "$VENDARIA_BIN/vendaria-launcher" "$game/"
"$VENDARIA_BIN/vendaria-kit" settings "$game/vendaria-launcher" --address "$base_url" --client-path client \
    --shortcut-name Vendaria --no-shortcut 1

# start_launcher ENV...: starts the launcher in the game folder with these variables; sets launcher_pid.
start_launcher() {
    (cd "$game" && exec env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_RUNTIME_DIR="$work/home" "$@" \
        ./vendaria-launcher) >"$work/launcher.out" 2>&1 &
    launcher_pid=$!
    desktop_pids+=("$launcher_pid")
}

# game_current: true once the update run has brought the folder up to date.
game_current() {
    [[ -f $game/data.dat ]] && cmp -s "$game/data/x.dat" "$work/gamedir/data/x.dat"
}

# wait_until SECONDS COMMAND...
wait_until() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}
