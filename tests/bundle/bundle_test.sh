#!/usr/bin/env bash
# The player bundle where players meet it. Usage: bundle_test.sh make | host | debian SUITE
#   make          runs scripts/bundle into $BUNDLE_OUT (the other modes use what it made)
#   host          the bundle in a game folder here, with a news address but no news plugin
#   debian SUITE  the bundle in a game folder inside a clean Debian SUITE root (debootstrap minbase),
#                 run there with chroot, with a news plugin whose browser engine the root lacks
# Each run stamps the bundled launcher with a loopback server's address and waits until the folder is
# current with data.dat written. Exit 77 (a skip) only when this machine cannot make the root.
set -euo pipefail
mode=${1:?make, host or debian}
source "$VENDARIA_SOURCE/tests/server/servers.sh"
bin=$VENDARIA_BIN
out=${BUNDLE_OUT:?}

if [[ $mode == make ]]; then
    rm -rf "$out"
    "$VENDARIA_SOURCE/scripts/bundle" "$VENDARIA_BUILD" "$out"
    exit 0
fi

work=$(mktemp -d)
launcher_pid=""
mounted=""
cleanup() {
    if [[ -n $launcher_pid ]]; then
        kill "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
    if [[ -n $mounted ]]; then
        umount "$mounted" || umount -l "$mounted"
    fi
    stop_servers
    rm -rf "$work"
}
trap cleanup EXIT

archive=$(ls "$out"/vendaria-launcher-[0-9]*-linux-*.tar.gz)
news_archive=$(ls "$out"/vendaria-launcher-news-*-linux-*.tar.gz)

if [[ $mode == debian ]]; then
    suite=${2:?suite}
    set +e
    pristine=$("$VENDARIA_SOURCE/tests/bundle/debian-root.sh" "$suite" 2>"$work/root.err")
    status=$?
    set -e
    if [[ $status == 3 ]]; then
        echo "SKIP: no Debian $suite root on this machine: $(cat "$work/root.err")"
        exit 77
    fi
    [[ $status == 0 ]] || { cat "$work/root.err" >&2; exit 1; }
    root="$work/root"
    cp -a "$pristine" "$root"
    game=/game
else
    root=""
    game=$work/game
fi
folder=$root$game

# A small game release, made by hand here; the launcher fetches all of it.
mkdir -p "$work/gamedir/data/sub" "$work/release"
head -c 70000 /dev/urandom >"$work/gamedir/data/sub/y.dat"
printf 'Vendaria\n' >"$work/gamedir/readme.txt"
"$bin/vendaria-release" "$work/gamedir" "$work/release" >/dev/null
start_dev_server "$work/release" "$work/server.log"

mkdir -p "$folder"
tar -C "$folder" --strip-components=1 -xzf "$archive"
"$bin/vendaria-kit" settings "$folder/vendaria-launcher" --address "$base_url" --client-path client \
    --shortcut-name Vendaria --no-shortcut 1
# A news address: without a usable plugin the launcher must behave as if it had none.
echo "${base_url}news.html" >"$work/news.txt"
"$bin/vendaria-kit" put "$folder/vendaria-launcher" rcdata NEWS "$work/news.txt"
if [[ -n $root ]]; then
    # The plugin alone: the root has no browser engine for it.
    tar -C "$work" -xzf "$news_archive" --wildcards '*/lib/libvendaria-news.so'
    cp "$work"/vendaria-launcher-news-*/lib/libvendaria-news.so "$folder/lib/"
fi

ldd_missing=""
if [[ -n $root ]]; then
    mount -t proc proc "$root/proc"
    mounted="$root/proc"
    ldd_missing=$(chroot "$root" /bin/sh -c "ldd $game/vendaria-launcher" | grep 'not found' || true)
    cmd=(chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
        QTWEBENGINE_DISABLE_SANDBOX=1 XDG_RUNTIME_DIR=/tmp /bin/sh -c "cd $game && exec ./vendaria-launcher")
else
    cmd=(env -u DBUS_SESSION_BUS_ADDRESS -u LD_LIBRARY_PATH HOME="$work" QT_QPA_PLATFORM=offscreen
        XDG_RUNTIME_DIR="$work" /bin/sh -c "cd '$game' && exec ./vendaria-launcher")
fi
[[ -z $ldd_missing ]] || { echo "FAIL: libraries missing in the $suite root:"$'\n'"$ldd_missing" >&2; exit 1; }

started=$(date +%s%N)
"${cmd[@]}" >"$work/launcher.out" 2>&1 &
launcher_pid=$!

current() {
    [[ -f $folder/data.dat ]] && cmp -s "$folder/data/sub/y.dat" "$work/gamedir/data/sub/y.dat" &&
        cmp -s "$folder/readme.txt" "$work/gamedir/readme.txt"
}
first_request=""
for _ in $(seq 1 600); do
    if [[ -z $first_request ]] && grep -q 'files.xml' "$work/server.log"; then
        first_request=$(date +%s%N)
    fi
    current && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
done
failed=0
if ! current; then
    echo "FAIL: the folder did not become current" >&2
    failed=1
fi
if ! kill -0 "$launcher_pid" 2>/dev/null; then
    echo "FAIL: the launcher ended" >&2
    failed=1
fi
[[ $(stat -c %s "$folder/data.dat" 2>/dev/null) == 8 ]] || { echo "FAIL: data.dat" >&2; failed=1; }
if grep -q '^\[' "$work/launcher.out"; then
    echo "FAIL: a box was shown" >&2
    failed=1
fi
if [[ -n $root ]] && ! grep -q 'news panel is left out' "$work/launcher.out"; then
    echo "FAIL: the news plugin loaded where its browser engine is missing" >&2
    failed=1
fi
if grep -q 'news.html' "$work/server.log"; then
    echo "FAIL: the news page was asked for" >&2
    failed=1
fi
if [[ $failed != 0 ]]; then
    echo "--- launcher output" >&2
    cat "$work/launcher.out" >&2
    echo "--- server log" >&2
    cat "$work/server.log" >&2
    exit 1
fi
where=${suite:+Debian $suite root}
echo "bundle ${where:-on this machine}: first request $(((first_request - started) / 1000000)) ms after start," \
    "folder current after $((($(date +%s%N) - started) / 1000000)) ms;" \
    "bundle $(du -k "$archive" | cut -f1) KB packed, $(du -sk --exclude=data --exclude=readme.txt \
        --exclude=data.dat "$folder" | cut -f1) KB unpacked; news add-on $(du -k "$news_archive" | cut -f1) KB packed"
