#!/usr/bin/env bash
# Fetch of about 1 GB of game-like data (large files one by one, small files in batches) from the loopback
# server, against `curl -s URL | bzip2 -dc > file` for the same compressed bytes, in one hyperfine run.
# usage: bench/update/run-fetch.sh [BUILD-FOLDER] [WORK-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-update-bench}
data=$work/data
release=$work/release

if [ ! -f "$release/files.xml" ]; then
  echo "making the data in $work (once)"
  set +o pipefail # head ends the generators early on purpose
  rm -rf "$data" "$release"
  mkdir -p "$data/packs" "$data/maps" "$release"
  # 16 large files of 40 MB: half random (incompressible), half text-like.
  for i in $(seq 1 16); do
    if (( i % 2 )); then head -c 40000000 /dev/urandom; else base64 -w 100 < /dev/urandom | head -c 40000000; fi \
      > "$data/packs/pack$i.dat"
  done
  # 1800 small files of 200 KB: random, text-like and highly repetitive ones.
  for i in $(seq 1 1800); do
    case $(( i % 3 )) in
      0) head -c 200000 /dev/urandom ;;
      1) base64 -w 76 < /dev/urandom | head -c 200000 ;;
      2) seq "$i" 1 100000 | head -c 200000 ;;
    esac > "$data/maps/map$i.dat"
  done
  (cd "$data" && find . -type f -printf '%P\n') | xargs -P 2 -I{} sh -c \
    'mkdir -p "$(dirname "$2/$3")" && bzip2 -c "$1/$3" > "$2/$3.bz2"' _ "$data" "$release" {}
  set -o pipefail
  python3 "$here/make_release.py" "$data" "$release"
  # The same compressed bytes as one multi-stream file for the curl | bzip2 pipeline.
  (cd "$data" && find . -type f -printf '%P\n' | sort) | while read -r f; do cat "$release/$f.bz2"; done \
    > "$work/all.bz2"
fi
echo "data: $(du -sb "$data" | cut -f1) bytes, compressed $(stat -c %s "$work/all.bz2") bytes"

rm -f "$work/address"
"$build/bin/vendaria-update-bench-server" "$release" > "$work/address" &
server=$!
trap 'kill $server' EXIT
for _ in $(seq 1 50); do [ -s "$work/address" ] && break; sleep 0.1; done
cp "$work/all.bz2" "$release/all.bz2"
address=$(cat "$work/address")

hyperfine --runs "${RUNS:-3}" --export-json "$work/fetch.json" \
  --prepare "rm -rf '$work/game' '$work/out.bin'; sync" \
  -n "curl | bzip2 -dc" "curl -s '${address}all.bz2' | bzip2 -dc > '$work/out.bin'" \
  -n "launcher fetch" "'$build/bin/vendaria-update-bench' '$address' '$work/game'" \
  -n "vendaria-update" "'$build/bin/vendaria-update' --quiet --address '$address' --dir '$work/game'"

python3 - "$work/fetch.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
tool, ours = r["curl | bzip2 -dc"], r["launcher fetch"]
print("curl | bzip2 -dc: %.2f s, launcher fetch: %.2f s, ratio (tool / launcher): %.2f" % (tool, ours, tool / ours))
headless = r["vendaria-update"]
print("vendaria-update: %.2f s, ratio (launcher / vendaria-update): %.2f" % (headless, ours / headless))
PY
