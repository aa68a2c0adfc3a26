#!/usr/bin/env bash
# Manifest and local-check benchmarks, each against a standard tool in the same run.
#   bench/manifest/run.sh [data folder]      (default /tmp/vendaria-manifest-bench)
# Needs the bench program: cmake --build <build> --target manifest_bench (MANIFEST_BENCH=path overrides).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:-/tmp/vendaria-manifest-bench}
bench=${MANIFEST_BENCH:-$here/../../build/bin/manifest_bench}
[ -x "$bench" ] || { echo "no bench program at $bench (set MANIFEST_BENCH)" >&2; exit 2; }
mkdir -p "$data"
export LC_ALL=C.UTF-8

python3 "$here/make_data.py" "$data"

mean() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$@"; }

echo
echo "== ParseManifest of a 100,000-entry manifest ($(du -h "$data/parse/files.xml" | cut -f1))"
/usr/bin/time -f "%e s elapsed, %M KB peak resident" "$bench" parse "$data/parse/files.xml"
hyperfine -N --warmup 1 --runs 5 --export-json "$data/parse.json" \
  "$bench parse $data/parse/files.xml" \
  "xmllint --noout $data/parse/files.xml" >/dev/null
p=$(mean "$data/parse.json" 0); e=$(mean "$data/parse.json" 1)
python3 -c "print(f'ParseManifest {float(\"$p\"):.3f} s, xmllint --noout {float(\"$e\"):.3f} s, ratio {float(\"$e\")/float(\"$p\"):.2f}x')"

echo
echo "== Full check of $(du -sh "$data/full/Data" | cut -f1) in 2,000 files against md5sum (warm cache)"
hyperfine -N --warmup 1 --runs 3 --export-json "$data/full.json" \
  "$bench check $data/full $data/full/files.xml full" \
  "bash -c 'cd $data/full && find Data -type f -print0 | xargs -0 md5sum > /dev/null'" >/dev/null
"$bench" check "$data/full" "$data/full/files.xml" full
c=$(mean "$data/full.json" 0); m=$(mean "$data/full.json" 1)
python3 -c "print(f'full check {float(\"$c\"):.3f} s, md5sum {float(\"$m\"):.3f} s, ratio md5sum/check {float(\"$m\")/float(\"$c\"):.2f}x (target 1.8 on 2 cores)')"
# Processor time as well: on a busy machine the wall-clock ratio cannot show the second core.
cc=$( { /usr/bin/time -f "%U %S" "$bench" check "$data/full" "$data/full/files.xml" full >/dev/null; } 2>&1 | tail -1)
mc=$( { /usr/bin/time -f "%U %S" bash -c "cd $data/full && find Data -type f -print0 | xargs -0 md5sum >/dev/null"; } 2>&1 | tail -1)
python3 -c "c=sum(map(float,'$cc'.split())); m=sum(map(float,'$mc'.split())); print(f'processor time: check {c:.2f} s, md5sum {m:.2f} s, md5sum/check {m/c:.2f}x per core')"

echo
echo "== Quick check of 100,000 present files against find -size (both stat every file)"
hyperfine -N --warmup 1 --runs 5 --export-json "$data/quick.json" \
  "$bench check $data/quick $data/quick/files.xml quick 1.0" \
  "find $data/quick/Data -type f -size -1k" >/dev/null
"$bench" check "$data/quick" "$data/quick/files.xml" quick 1.0
q=$(mean "$data/quick.json" 0); f=$(mean "$data/quick.json" 1)
python3 -c "print(f'quick check {float(\"$q\"):.3f} s = {float(\"$q\")*1e6/100000:.2f} us per file (parse included), find {float(\"$f\"):.3f} s, ratio check/find {float(\"$q\")/float(\"$f\"):.2f}x')"
