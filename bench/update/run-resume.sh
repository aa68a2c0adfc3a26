#!/usr/bin/env bash
# Resume of one large file fetched on its own: a 200 MB file is cut (the fetch killed) at 60 % of its
# content, then the fetch starts again; prints the compressed bytes the second start asks for.
# usage: bench/update/run-resume.sh [BUILD-FOLDER] [WORK-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/server.sh"
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-update-resume}
data=$work/data
release=$work/release
size=200000000
mkdir -p "$work"

if [ ! -f "$release/files.xml" ]; then
  rm -rf "$data" "$release"
  mkdir -p "$data" "$release"
  set +o pipefail # head ends the generators early on purpose
  { head -c $(( size / 2 )) /dev/urandom; base64 -w 100 < /dev/urandom | head -c $(( size / 2 )); } > "$data/big.dat"
  set -o pipefail
  bzip2 -c "$data/big.dat" > "$release/big.dat.bz2"
  python3 "$here/make_release.py" "$data" "$release"
fi
compressed=$(stat -c %s "$release/big.dat.bz2")

start_server "$build" "$release" "$work"
trap 'kill $server' EXIT

rm -rf "$work/game"
"$build/bin/vendaria-update-bench" "$address" "$work/game" > /dev/null &
fetch=$!
until [ "$(stat -c %s "$work/game/big.dat" 2>/dev/null || echo 0)" -ge $(( size * 6 / 10 )) ]; do sleep 0.05; done
kill -9 $fetch
wait $fetch 2>/dev/null || true
# The sidecar's third line: stream, level, next block (bits), decoded bytes, combined CRC.
from=$(( $(sed -n 3p "$work/game/big.dat.resume" | cut -d' ' -f3) / 8 ))

"$build/bin/vendaria-update-bench" "$address" "$work/game" > /dev/null
cmp -s "$work/game/big.dat" "$data/big.dat" && same=identical || same=DIFFERENT
[ -e "$work/game/big.dat.resume" ] && left="sidecar left" || left="sidecar removed"
echo "compressed file $compressed bytes, cut at 60 % of the content; second start asked for" \
  "$(( compressed - from )) bytes ($(( (compressed - from) * 100 / compressed )) %); result $same, $left"
