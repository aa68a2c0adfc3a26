#!/usr/bin/env bash
# The frame-parallel zstd decoder of packs, with each chunk's and the whole file's SHA-256, and with each
# chunk's alone as the launcher checks a pack (the chunks are signed through the index), against `zstd -dc` of the same pack and of one frame of the whole file, and `sha256sum`.
# The pack here is cut in fixed 64 KiB chunks (the release's chunks vary around that size).
#   bench/decoder/run-zstd.sh [BUILD_DIR] [SIZE_MB]      (defaults: build, 200)
# Example, 2 cores, 200 MB: zstd -dc of the pack 721 MB/s of output; ours, each chunk checked, 576 MB/s on
# one thread and 649 MB/s on both; with the whole file's SHA-256 as well 520 MB/s; sha256sum alone 396 MB/s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
size_mb=${2:-200}
cmake --build "$build" --target vendaria-zstd-pack-decode >/dev/null
decode=$build/bin/vendaria-zstd-pack-decode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

python3 "$here/make_data.py" "$work/data" $((size_mb << 20))
mkdir "$work/chunks"
split -b 65536 -a 6 "$work/data" "$work/chunks/c"
: >"$work/pack"
: >"$work/sizes"
for chunk in "$work"/chunks/c*; do
  zstd -q -9 --no-check -c "$chunk" >"$chunk.zst"
  cat "$chunk.zst" >>"$work/pack"
  echo "$(stat -c %s "$chunk.zst") $(stat -c %s "$chunk")" >>"$work/sizes"
done
zstd -q -9 --no-check -c "$work/data" >"$work/whole.zst"
echo "data: $((size_mb)) MB, pack: $(du -m "$work/pack" | cut -f1) MB ($(wc -l <"$work/sizes") frames)," \
  "one frame: $(du -m "$work/whole.zst" | cut -f1) MB, $(nproc) cores"

"$decode" -j 0 "$work/sizes" <"$work/pack" 2>/dev/null | cmp - "$work/data"
zstd -dc "$work/pack" | cmp - "$work/data"
echo "output identical to the input, from us and from zstd -dc"
/usr/bin/time -f "peak resident, all cores: %M KB" "$decode" -j 0 "$work/sizes" <"$work/pack" >/dev/null 2>/dev/null

hyperfine --warmup 1 --runs 5 --export-json "$work/decode.json" \
  -n "zstd -dc (one frame)" "zstd -dc <$work/whole.zst >/dev/null" \
  -n "zstd -dc (pack)" "zstd -dc <$work/pack >/dev/null" \
  -n "sha256sum" "sha256sum <$work/data >/dev/null" \
  -n "ours 1 thread" "$decode -j 1 $work/sizes <$work/pack >/dev/null 2>&1" \
  -n "ours all cores" "$decode -j 0 $work/sizes <$work/pack >/dev/null 2>&1" \
  -n "ours 1 thread, chunks only" "$decode -j 1 --chunks-only $work/sizes <$work/pack >/dev/null 2>&1" \
  -n "ours all cores, chunks only" "$decode -j 0 --chunks-only $work/sizes <$work/pack >/dev/null 2>&1"
python3 - "$work/decode.json" "$size_mb" <<'PY'
import json, sys
r = {x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}
mb = float(sys.argv[2]) * 1.048576
for name, t in r.items():
    print(f"{name:24s} {t:6.3f} s  {mb / t:7.0f} MB/s of output")
print(f"ours, all cores, against zstd -dc of the pack: {r['ours all cores'] / r['zstd -dc (pack)']:.2f} x the time")
PY
