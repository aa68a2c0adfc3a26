#!/usr/bin/env bash
# The Full check of about 600 MB in 600 files, once with MD5 entries and once with SHA-256 entries, by the
# shipped launcher itself (offscreen, stamped, in its game folder, until data.dat) and by the engine alone,
# against md5sum and sha256sum (one process each) over the same files, in one hyperfine run; then the cost
# of verifying a signed manifest of 100,000 entries.
# usage: bench/check/run.sh [BUILD-FOLDER] [WORK-FOLDER]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../update/server.sh"
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-check-bench}
game=$work/game
release=$work/release

if [ ! -f "$release/md5/files.xml" ]; then
  echo "making the data in $work (once)"
  set +o pipefail # head ends the generators early on purpose
  rm -rf "$game" "$release"
  mkdir -p "$game/data" "$release/md5"
  for i in $(seq 1 600); do
    if (( i % 2 )); then head -c 1000000 /dev/urandom; else base64 -w 100 < /dev/urandom | head -c 1000000; fi \
      > "$game/data/file$i.dat"
  done
  set -o pipefail
  # The manifests only: every file is present, so the check fetches nothing. files.xml gives every entry
  # a SHA-256 (which the check then uses), md5/files.xml the MD5 alone.
  python3 - "$game" "$release" <<'PY'
import hashlib, os, sys
game, out = sys.argv[1], sys.argv[2]
for name, sha in (("files.xml", True), ("md5/files.xml", False)):
    lines = ['\ufeff<?xml version="1.0" encoding="UTF-8"?>', '<files>']
    for f in sorted(os.listdir(os.path.join(game, "data"))):
        data = open(os.path.join(game, "data", f), "rb").read()
        extra = ' sha256="%s"' % hashlib.sha256(data).hexdigest() if sha else ''
        lines.append('<normal path="data\\%s" size="%d" hash="%s"%s timestamp="41d0000000000000" />'
                     % (f, len(data), hashlib.md5(data).hexdigest(), extra))
    lines.append('</files>')
    open(os.path.join(out, name), "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY
fi
echo "data: $(du -sb "$game/data" | cut -f1) bytes in $(ls "$game/data" | wc -l) files, $(nproc) cores"

start_server "$build" "$release" "$work"
trap 'kill $server' EXIT

# The shipped launcher stamped for each manifest, beside the files in the game folder. Without data.dat a
# run is a Full check; it ends by writing data.dat (nothing was fetched), and the window, which stays open
# after a run, is ended then.
for kind in md5 sha256; do
  to=$address
  [ "$kind" = md5 ] && to=${address}md5/
  cp "$build/bin/vendaria-launcher" "$game/launcher-$kind"
  "$build/bin/vendaria-kit" settings "$game/launcher-$kind" --address "$to" --shortcut-name Bench \
    --no-shortcut 1 --client-path client > /dev/null
done
cat > "$work/launcher.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
rm -rf "$game/data.dat" "$work/home"
mkdir -p "$work/home"
export QT_QPA_PLATFORM=offscreen HOME="$work/home"
unset DBUS_SESSION_BUS_ADDRESS
cd "$game" # the game folder is the launcher's working folder, as its desktop entry starts it
./launcher-\$1 & pid=\$!
# A look at data.dat without a process per look: a sleep forked every few milliseconds costs this
# machine a good share of a core, taken from the run being timed. read waits on a pipe nobody writes.
tick=\$(mktemp -u) && mkfifo "\$tick" && exec 3<> "\$tick" && rm "\$tick"
until [ -e "$game/data.dat" ]; do kill -0 \$pid 2> /dev/null || exit 1; read -rt 0.01 -u 3 || true; done
kill \$pid
wait \$pid || true
SH
chmod +x "$work/launcher.sh"

# Warm runs: the files come from the page cache for every contender.
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/check.json" \
  -n "md5sum" "md5sum '$game'/data/* > /dev/null" \
  -n "sha256sum" "sha256sum '$game'/data/* > /dev/null" \
  -n "launcher, MD5" "'$work/launcher.sh' md5" \
  -n "launcher, SHA-256" "'$work/launcher.sh' sha256" \
  -n "engine alone, MD5" "'$build/bin/vendaria-check-bench' '${address}md5/' '$game'" \
  -n "engine alone, SHA-256" "'$build/bin/vendaria-check-bench' '$address' '$game'"

python3 - "$work/check.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print("medians: " + ", ".join("%s %.3f s" % kv for kv in r.items()))
for kind, tool in (("MD5", "md5sum"), ("SHA-256", "sha256sum")):
    for who in ("launcher", "engine alone"):
        ours = r["%s, %s" % (who, kind)]
        print("%s / %s, %s: %.2f" % (tool, who, kind, r[tool] / ours))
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
