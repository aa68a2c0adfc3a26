#!/usr/bin/env bash
# Stamping cost: vendaria-kit putting a large resource into a launcher, against the standard tools doing the
# same amount of work by hand (copy the file, append the data, SHA-256 of the data), and listing a
# launcher's resources against hashing its tail. Run by hand: bench/kit/kit_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 64000000 /dev/urandom > "$work/big.bin"
cp "$bin/vendaria-launcher" "$work/launcher"
size=$(stat -c %s "$work/launcher")
hyperfine --warmup 2 --runs 10 \
  -n "vendaria-kit put 64 MB" "$bin/vendaria-kit put $work/launcher rcdata BIG $work/big.bin" \
  -n "cp + cat >> + sha256sum (64 MB)" \
     "cp $work/launcher $work/copy && cat $work/big.bin >> $work/copy && sha256sum $work/big.bin > /dev/null"
hyperfine --warmup 2 --runs 10 \
  -n "vendaria-kit list" "$bin/vendaria-kit list $work/launcher" \
  -n "sha256sum of the whole file" "sha256sum $work/launcher"
/usr/bin/time -f "vendaria-kit put 64 MB: max RSS %M KB" "$bin/vendaria-kit" put "$work/launcher" rcdata BIG "$work/big.bin"
echo "launcher before the 64 MB entry: $size bytes"
