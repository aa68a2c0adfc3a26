#!/usr/bin/env bash
# Anonymous memory (the peak of RssAnon, sampled every 20 ms; a patch's mapped base and output are the file's
# pages, not the process's) while vendaria-update brings one 2 GB file up to date: whole pack (an empty
# folder), by chunks (1 % of it changed in 8 places, no patch in the release), and by patch (the same edit,
# a patch from the player's content). Served by the development server on 127.0.0.1.
# usage: bench/update/run-large.sh [BUILD-FOLDER] [WORK-FOLDER]   (SIZE_MB=1907 by default: 2.0 GB, under
# 2 GiB, where zstd's largest window still reaches across a patch's base; from 2 GiB on there is no patch)
#
# Example, 2 cores: whole pack 7.2 MB, by chunks 9.1 MB, by patch 27.1 MB (the 20 MB patch is held).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/vendaria-large-bench}
size_mb=${SIZE_MB:-1907}
export VENDARIA_SOURCE=$root
# shellcheck source=../../tests/server/servers.sh
. "$root/tests/server/servers.sh"
mkdir -p "$work/game" && chmod 755 "$work"
trap stop_servers EXIT

peak_anon() { # PROGRAM ARGS...: runs it, prints the peak RssAnon in MB
  "$@" >&2 & local pid=$! peak=0 kb
  while kill -0 "$pid" 2>/dev/null; do
    kb=$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    (( ${kb:-0} > peak )) && peak=$kb
    sleep 0.02
  done
  wait "$pid"
  awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }'
}
release() { # OUT PATCHES
  "$build/bin/vendaria-release" --format zstd --patches "$2" "$work/game" "$1" >/dev/null
}
update=("$build/bin/vendaria-update" --quiet --address) # then the server's address and --dir

head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/game/big.pak"
release "$work/r1" 0
rm -rf "$work/player"
start_dev_server "$work/r1" "$work/server.log" >&2
echo "whole pack: $(peak_anon "${update[@]}" "$base_url" --dir "$work/player") MB"
stop_servers
for k in 0 1 2 3 4 5 6 7; do # 1 % in 8 places
  dd if=/dev/urandom of="$work/game/big.pak" bs=1M count=$((size_mb / 800 + 1)) seek=$((k * size_mb / 8)) \
    conv=notrunc status=none
done
cp -a "$work/r1" "$work/r2" && release "$work/r2" 0
start_dev_server "$work/r2" "$work/server.log" >&2
cp -a "$work/player" "$work/player-before"
echo "by chunks: $(peak_anon "${update[@]}" "$base_url" --dir "$work/player") MB"
stop_servers
cp -a "$work/r1" "$work/r3" && release "$work/r3" 1
rm -rf "$work/player" && mv "$work/player-before" "$work/player"
start_dev_server "$work/r3" "$work/server.log" >&2
echo "by patch: $(peak_anon "${update[@]}" "$base_url" --dir "$work/player") MB" \
  "($(grep -c 'GET /z/[0-9a-f]*\.patch' "$work/server.log") patch fetched," \
  "$(grep -c 'GET /z/[0-9a-f]*\.zst' "$work/server.log") requests of the pack)"
cmp "$work/game/big.pak" "$work/player/big.pak" && echo "the file is right"
