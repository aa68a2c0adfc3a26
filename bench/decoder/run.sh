#!/usr/bin/env bash
# The engine's block-parallel decoder alone against `bzip2 -dc` and `lbzip2 -dc` on one stream of
# game-like data, with 1, 2 and all cores.
#   bench/decoder/run.sh [BUILD_DIR] [SIZE_MB]      (defaults: build, 200)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
size_mb=${2:-200}
cmake --build "$build" --target vendaria-bz2-decode >/dev/null
decode=$build/bin/vendaria-bz2-decode
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

python3 "$here/make_data.py" "$work/data" $((size_mb << 20))
bzip2 -9 -c "$work/data" >"$work/data.bz2"
echo "data: $(du -m "$work/data" | cut -f1) MB, stream: $(du -m "$work/data.bz2" | cut -f1) MB, $(nproc) cores"

# Same bytes from every decoder.
"$decode" -j 0 <"$work/data.bz2" | cmp - "$work/data"
echo "output identical to the input"

/usr/bin/time -f "peak resident, all cores: %M KB" "$decode" -j 0 <"$work/data.bz2" >/dev/null
# Zeros expand about 50 times per block: the decoded side must stay bounded too.
head -c 1G /dev/zero | bzip2 -9 >"$work/zeros.bz2"
/usr/bin/time -f "peak resident, 1 GB of zeros: %M KB" "$decode" -j 0 <"$work/zeros.bz2" |
    cmp - <(head -c 1G /dev/zero) && echo "1 GB of zeros decoded"
hyperfine --warmup 1 --runs 3 --export-json "$work/decode.json" \
    -n "bzip2 -dc" "bzip2 -dc <$work/data.bz2 >/dev/null" \
    -n "lbzip2 -dc -n 1" "lbzip2 -dc -n 1 <$work/data.bz2 >/dev/null" \
    -n "lbzip2 -dc -n 2" "lbzip2 -dc -n 2 <$work/data.bz2 >/dev/null" \
    -n "lbzip2 -dc" "lbzip2 -dc <$work/data.bz2 >/dev/null" \
    -n "decoder 1 thread" "$decode -j 1 <$work/data.bz2 >/dev/null" \
    -n "decoder 2 threads" "$decode -j 2 <$work/data.bz2 >/dev/null" \
    -n "decoder all cores" "$decode -j 0 <$work/data.bz2 >/dev/null"
python3 - "$work/decode.json" <<'PY'
import json, sys
r = {x['command']: x['mean'] for x in json.load(open(sys.argv[1]))['results']}
one = r['decoder 1 thread']
for name in ('decoder 1 thread', 'decoder 2 threads', 'decoder all cores'):
    print(f"{name}: {r[name]:.2f} s, speed-up over 1 thread {one / r[name]:.2f}, "
          f"vs bzip2 -dc {r[name] / r['bzip2 -dc']:.2f}x time, vs lbzip2 -dc {r[name] / r['lbzip2 -dc']:.2f}x time")
PY
