#!/usr/bin/env bash
# Cold install of many small files: 20,000 files of 1-64 KiB (about 300 MB in one folder tree, a third
# incompressible, the rest text-like and repetitive) into an empty folder, from three releases of the same
# data behind the shipped nginx site (with php-fpm) on 127.0.0.1, in one run:
#   bz2     a `--format bz2` release: the .bz2 route (download.php batches)
#   zstd    a `--format zstd` release: small files by ranges of their groups, no PHP
#   both    a `both` release: the same, with .bz2 beside
# hyperfine gives the wall time and the CPU (user + system) of each; then one more run of each counts its
# requests and body bytes in nginx's log. Needs nginx and php-fpm8.2 (scripts/setup), hyperfine and root.
# usage: bench/update/run-small.sh [BUILD-FOLDER] [WORK-FOLDER]   (FILES=20000 RUNS=3 by default)
#
# Example, 2 cores, 20,000 files, 345.6 MB, 3 runs each: bz2 11.14 s wall, 15.58 s CPU, 19 requests; zstd
# 4.35 s (0.39 x), 3.81 s CPU (0.24 x), 69 requests; both 4.06 s (0.36 x), 3.65 s CPU (0.23 x), 69
# requests. With FILES=6667: zstd 1.25 s CPU, both 1.27 s, 20 requests: three times the files take 3.0 and
# 2.9 times the CPU. Before groups the same route made an index and a pack request per file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/vendaria-small-bench}
files=${FILES:-20000}
export VENDARIA_SOURCE=$root
# shellcheck source=../../tests/server/servers.sh
. "$root/tests/server/servers.sh"
data=$work/data
mkdir -p "$work" && chmod 755 "$work"

if [ ! -f "$work/made-$files" ]; then
  echo "making $files files in $data (once)" >&2
  rm -rf "$data" "$work"/release-* "$work"/made-*
  python3 - "$data" "$files" <<'PY'
import base64, os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20000)
for i in range(count):
    folder = os.path.join(root, "data%02d" % (i % 40), "set%02d" % (i // 40 % 25))
    os.makedirs(folder, exist_ok=True)
    size = 1024 + int(63 * 1024 * rng.random() ** 3)  # 1-64 KiB, most of them small
    kind = i % 3
    if kind == 0:
        body = rng.randbytes(size)
    elif kind == 1:
        body = base64.encodebytes(rng.randbytes(size))[:size]
    else:
        body = "".join("%d\n" % n for n in range(i, i + size)).encode()[:size]
    with open(os.path.join(folder, "file%05d.dat" % i), "wb") as out:
        out.write(body)
PY
  for format in bz2 zstd both; do
    "$build/bin/vendaria-release" --format "$format" "$data" "$work/release-$format" >&2
  done
  touch "$work/made-$files"
fi
echo "data: $(du -sb "$data" | cut -f1) bytes in $(find "$data" -type f | wc -l) files" >&2

game=$work/game
log() { echo "$nginx_dir/vendaria.access.log"; }
for format in bz2 zstd both; do
  start_nginx "$root/server" "$work/release-$format" >&2
  hyperfine --warmup 1 --runs "${RUNS:-3}" --prepare "rm -rf $game; mkdir -p $game" \
    --export-json "$work/$format.json" -n "$format" \
    "$build/bin/vendaria-update --quiet --address $base_url --dir $game"
  : >"$(log)"
  rm -rf "$game" && mkdir -p "$game"
  "$build/bin/vendaria-update" --quiet --address "$base_url" --dir "$game"
  sleep 0.3
  awk -F'"' -v f="$format" '$2 !~ /^[A-Z]+ \/files\.xml/ { split($3, s, " "); n++; sum += s[2] }
    END { printf "%s: %d requests, %d body bytes\n", f, n, sum }' "$(log)"
  diff -r "$data" "$game" --exclude=data.dat --exclude=.vendaria-indexes >/dev/null &&
    echo "$format: the folder is the data"
  stop_servers
done
python3 - "$work" <<'PY'
import json, sys
r = {f: json.load(open(f"{sys.argv[1]}/{f}.json"))["results"][0] for f in ("bz2", "zstd", "both")}
med = lambda f: sorted(r[f]["times"])[len(r[f]["times"]) // 2]
cpu = lambda f: r[f]["user"] + r[f]["system"]
for f in ("zstd", "both"):
    print(f"{f}: {med(f):.2f} s wall ({med(f) / med('bz2'):.2f} x bz2), {cpu(f):.2f} s CPU ({cpu(f) / cpu('bz2'):.2f} x)")
print(f"bz2: {med('bz2'):.2f} s wall, {cpu('bz2'):.2f} s CPU")
PY
