#!/usr/bin/env bash
# Peak memory of the launcher's fetch of one large file (fetched on its own): 2 GB of random bytes and 2 GB
# of zeros (each block expands about 50 times), both under 100 MB. Compared with curl | bzip2 -dc.
# usage: bench/update/run-memory.sh [BUILD-FOLDER] [WORK-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/server.sh"
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-update-memory}
mkdir -p "$work"

size=2000000000
for kind in random zeros; do
  data=$work/data-$kind
  release=$work/release-$kind
  if [ ! -f "$release/files.xml" ]; then
    rm -rf "$data" "$release"
    mkdir -p "$data" "$release"
    if [ "$kind" = random ]; then head -c "$size" /dev/urandom; else head -c "$size" /dev/zero; fi \
      > "$data/big.dat"
    lbzip2 -9 -c "$data/big.dat" > "$release/big.dat.bz2"
    python3 "$here/make_release.py" "$data" "$release"
  fi
  start_server "$build" "$release" "$work"
  rm -rf "$work/game"
  /usr/bin/time -f "%M" -o "$work/rss" "$build/bin/vendaria-update-bench" "$address" "$work/game" > /dev/null
  ours=$(cat "$work/rss")
  /usr/bin/time -f "%M" -o "$work/rss" sh -c "curl -s '${address}big.dat.bz2' | bzip2 -dc > '$work/out.bin'"
  tool=$(cat "$work/rss")
  kill $server; wait $server 2>/dev/null || true
  cmp -s "$work/game/big.dat" "$data/big.dat" && same=identical || same=DIFFERENT
  echo "$kind file of $size bytes: launcher peak RSS $(( ours / 1024 )) MB, curl|bzip2 (largest process) $(( tool / 1024 )) MB, result $same"
  rm -rf "$work/game" "$work/out.bin"
done
