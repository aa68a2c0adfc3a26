#!/usr/bin/env bash
# The Full check of about 600 MB in 600 files whose entries carry sha256, against md5sum and sha256sum (one
# process each) over the same files, in one hyperfine run; then the cost of verifying a signed manifest of
# 100,000 entries.
# usage: bench/check/run.sh [BUILD-FOLDER] [WORK-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-check-bench}
game=$work/game
release=$work/release

if [ ! -f "$release/files.xml" ]; then
  echo "making the data in $work (once)"
  set +o pipefail # head ends the generators early on purpose
  rm -rf "$game" "$release"
  mkdir -p "$game/data" "$release"
  for i in $(seq 1 600); do
    if (( i % 2 )); then head -c 1000000 /dev/urandom; else base64 -w 100 < /dev/urandom | head -c 1000000; fi \
      > "$game/data/file$i.dat"
  done
  set -o pipefail
  # The manifest only: every file is present, so the check fetches nothing.
  python3 - "$game" "$release/files.xml" <<'PY'
import hashlib, os, sys
game, out = sys.argv[1], sys.argv[2]
lines = ['\ufeff<?xml version="1.0" encoding="UTF-8"?>', '<files>']
for name in sorted(os.listdir(os.path.join(game, "data"))):
    data = open(os.path.join(game, "data", name), "rb").read()
    lines.append('<normal path="data\\%s" size="%d" hash="%s" sha256="%s" timestamp="41d0000000000000" />'
                 % (name, len(data), hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest()))
lines.append('</files>')
open(out, "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
fi
echo "data: $(du -sb "$game/data" | cut -f1) bytes in $(ls "$game/data" | wc -l) files, $(nproc) cores"

rm -f "$work/address"
"$build/bin/vendaria-update-bench-server" "$release" > "$work/address" &
server=$!
trap 'kill $server' EXIT
for _ in $(seq 1 50); do [ -s "$work/address" ] && break; sleep 0.1; done
address=$(cat "$work/address")

# Warm runs: the files come from the page cache for every contender.
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/check.json" \
  -n "md5sum" "md5sum '$game'/data/* > /dev/null" \
  -n "sha256sum" "sha256sum '$game'/data/* > /dev/null" \
  -n "launcher full check" "'$build/bin/vendaria-check-bench' '$address' '$game'"

python3 - "$work/check.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["launcher full check"]
print("md5sum: %.3f s, sha256sum: %.3f s, launcher full check: %.3f s" % (r["md5sum"], r["sha256sum"], ours))
print("ratio md5sum / launcher: %.2f, sha256sum / launcher: %.2f" % (r["md5sum"] / ours, r["sha256sum"] / ours))
PY

# A signed manifest of 100,000 entries (signed by the standard tool), checked as a launcher with a key does.
big=$work/big
mkdir -p "$big"
if [ ! -f "$big/files.xml.sig" ]; then
  openssl genpkey -algorithm ed25519 -out "$big/release.key"
  openssl pkey -in "$big/release.key" -pubout -out "$big/release.pub"
  python3 - "$big/files.xml" <<'PY'
import hashlib, sys
lines = ['\ufeff<?xml version="1.0" encoding="UTF-8"?>', '<files released="41d9000000000000">']
for i in range(100000):
    h = hashlib.sha256(str(i).encode()).hexdigest()
    lines.append('<normal path="data\\folder%03d\\file%06d.dat" size="%d" hash="%s" sha256="%s" timestamp="41d0000000000000" />'
                 % (i % 500, i, 1000 + i, h[:32], h))
lines.append('</files>')
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
  openssl pkeyutl -sign -inkey "$big/release.key" -rawin -in "$big/files.xml" -out "$big/files.xml.sig"
fi
"$build/bin/vendaria-verify-bench" "$big/files.xml" "$big/files.xml.sig" "$big/release.pub"
