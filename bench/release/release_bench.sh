#!/usr/bin/env bash
# Release tool throughput, side by side with bzip2 -9 run file by file on the same data, in one run.
#   bench/release/release_bench.sh [SIZE_MB] [BUILD_DIR]     (defaults: 1024, build)
# 1. first release of SIZE_MB of game data (64 files, text-like and random parts) against
#    `bzip2 -9` over every file, one after another;
# 2. a second release after one file changed: only that file is compressed again;
# 3. release time by format: four releases (the first, then three with every fourth file edited: a
#    block inserted in its middle) made with --format bz2 (the .bz2 files alone, as before packs) and
#    with --format both --patches 3 (the budget: at most 5 x the bz2 time), and the bytes each writes.
# Example, 2 cores, SIZE_MB=256: first release 19.5 s against bzip2 -9 per file 24.0 s; four releases
# 24.4 s with --format bz2, 50.1 s with --format both --patches 3 (2.05 x).
set -euo pipefail
size_mb=${1:-1024}
build=${2:-build}
root="$(cd "$(dirname "$0")/../.." && pwd)"
[[ "$build" = /* ]] || build="$root/$build"
tool="$build/bin/vendaria-release"
[[ -x "$tool" ]] || { echo "build vendaria-release first ($tool)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game="$work/game"
mkdir -p "$game/data" "$game/maps"

files=64
per_file=$((size_mb * 1024 * 1024 / files))
echo "Making $files files of $((per_file / 1024)) KiB in $game ..." >&2
for i in $(seq 1 $files); do
    if ((i % 4 == 0)); then
        head -c "$per_file" /dev/urandom >"$game/maps/map$i.bin" # incompressible, like packed assets
    else
        (base64 -w 120 /dev/urandom 2>/dev/null || true) | head -c "$per_file" >"$game/data/table$i.txt"
    fi
done
du -sh "$game" >&2

echo >&2
echo "== First release against bzip2 -9 file by file ($(nproc) cores)" >&2
rm -rf "$work/out"
hyperfine --runs 1 --export-json "$work/first.json" \
    --prepare "rm -rf '$work/bz'" \
    -n vendaria-release "/usr/bin/time -f '%M' -o '$work/first.mem' '$tool' '$game' '$work/out'" \
    -n 'bzip2 -9 per file' "mkdir -p '$work/bz' && find '$game' -type f -exec sh -c 'bzip2 -9 -c \"\$1\" > \"$work/bz/\$(basename \"\$1\").bz2\"' _ {} \\;"

echo "first release: $(cat "$work/first.mem") KB peak memory" >&2

echo >&2
echo "== Second release after one file changed" >&2
changed="$game/data/table1.txt"
printf 'patched' | dd of="$changed" bs=1 seek=1000 conv=notrunc status=none
/usr/bin/time -f 'second release: %e s wall, %M KB peak memory' "$tool" "$game" "$work/out"
/usr/bin/time -f 'bzip2 -9 of the changed file alone: %e s' bzip2 -9 -c "$changed" >/dev/null

python3 - "$work/first.json" <<'PY' 2>/dev/null || true
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"ratio bzip2 -9 per file / vendaria-release: {r['bzip2 -9 per file'] / r['vendaria-release']:.2f}")
PY

echo >&2
echo "== Release time by format: four releases, every fourth file edited in each update" >&2
edit_all() { # inserts a block of text in the middle of every fourth file
    local i=0 f half
    for f in $(find "$game" -type f | sort); do
        i=$((i + 1))
        ((i % 4 == 1)) || continue
        half=$(($(stat -c %s "$f") / 2))
        { head -c "$half" "$f"; printf 'edited %s %s\n' "$1" "$f"; tail -c +$((half + 1)) "$f"; } >"$f.new"
        mv "$f.new" "$f"
    done
}
cp -a "$game" "$work/pristine"
declare -A seconds
for format in bz2 both; do
    rm -rf "$game" "$work/out-$format"
    cp -a "$work/pristine" "$game"
    start=$(date +%s.%N)
    for round in 1 2 3 4; do
        ((round == 1)) || edit_all "$round"
        "$tool" "$game" "$work/out-$format" --format "$format" --patches 3 >/dev/null
    done
    end=$(date +%s.%N)
    seconds[$format]=$(echo "$end - $start" | bc)
    echo "--format $format: ${seconds[$format]} s for four releases, $(du -sb "$work/out-$format" | cut -f1) bytes" >&2
done
echo "ratio both (with --patches 3) / bz2: $(echo "scale=2; ${seconds[both]} / ${seconds[bz2]}" | bc)" >&2
