#!/usr/bin/env bash
# Cold install of about 470 MB of game-like data in 46 files (a third incompressible, the rest text-like and
# repetitive) from a `both` release behind the shipped nginx site on 127.0.0.1, into an empty folder, in one
# hyperfine run:
#   packs         vendaria-update as it is: every file by its zstd pack
#   bz2           vendaria-update --bz2-only: today's .bz2 route (single GETs and download.php batches)
#   curl | zstd   `curl -s URL | zstd -dc > file` per file, on the same packs from the same server
# then the body bytes each sent, from nginx's log. Needs nginx and php-fpm8.2 (scripts/setup), zstd, curl,
# hyperfine, and root: the servers' workers run as www-data.
# usage: bench/update/run-cold.sh [BUILD-FOLDER] [WORK-FOLDER]
#
# Example, 2 cores, 416 MB in 46 files, 5 runs: packs 1.18 s, bz2 21.3 s (packs: 0.055 x), curl | zstd
# 3.29 s (packs: 0.36 x); body bytes 247.1 MB by packs, 267.4 MB by .bz2 (0.92 x).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/vendaria-cold-bench}
export VENDARIA_SOURCE=$root
# shellcheck source=../../tests/server/servers.sh
. "$root/tests/server/servers.sh"
. "$here/game_bytes.sh"
data=$work/data
release=$work/release
mkdir -p "$work" && chmod 755 "$work"

if [ ! -f "$release/files.xml" ]; then
  echo "making the data in $work (once)" >&2
  set +o pipefail # head ends the generators early on purpose
  rm -rf "$data" "$release"
  mkdir -p "$data/packs" "$data/maps"
  for i in $(seq 1 16); do # 16 archives of 18-26 MB
    game_bytes "$i" $(( (18 + i % 9) * 1000000 )) 100 > "$data/packs/pack$i.dat"
  done
  for i in $(seq 1 30); do # 30 maps of 2-6 MB
    game_bytes "$i" $(( 2000000 + (i * 7919) % 4000000 )) 76 > "$data/maps/map$i.dat"
  done
  set -o pipefail
  "$build/bin/vendaria-release" --format both "$data" "$release" >&2
fi
echo "data: $(du -sb "$data" | cut -f1) bytes in $(find "$data" -type f | wc -l) files" >&2

# Every file's pack, "path<TAB>pack" (the pack attribute follows the path in each entry's line).
sed -n 's/.* path="\([^"]*\)".* pack="\([^"]*\)".*/\1\t\2/p' "$release/files.xml" | tr '\\' '/' >"$work/packs.tsv"

start_nginx "$root/server" "$release" >&2
trap stop_servers EXIT
game=$work/game
cat >"$work/curl-zstd.sh" <<EOF
#!/bin/sh
set -e
while IFS='	' read -r path pack; do
  mkdir -p "$game/\$(dirname "\$path")"
  curl -s "${base_url}\$pack" | zstd -dcq > "$game/\$path"
done < "$work/packs.tsv"
EOF
chmod +x "$work/curl-zstd.sh"

hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare "rm -rf $game; mkdir -p $game" \
  -n packs "$build/bin/vendaria-update --quiet --address $base_url --dir $game" \
  -n bz2 "$build/bin/vendaria-update --quiet --bz2-only --address $base_url --dir $game" \
  -n 'curl | zstd' "$work/curl-zstd.sh"

# One more run of each, its bytes read from the log.
log=$nginx_dir/vendaria.access.log
bytes() { awk -F'"' '$2 !~ /^[A-Z]+ \/files\.xml/ { split($3, f, " "); sum += f[2] } END { print sum + 0 }' "$log"; }
for variant in packs bz2; do
  : >"$log"
  rm -rf "$game" && mkdir -p "$game"
  args=(--quiet --address "$base_url" --dir "$game")
  [ "$variant" = bz2 ] && args+=(--bz2-only)
  "$build/bin/vendaria-update" "${args[@]}"
  sleep 0.2
  echo "$variant: $(bytes) body bytes"
done
diff -r "$data" "$game" --exclude=data.dat --exclude=.vendaria-indexes >/dev/null && echo "the folder is the data"
