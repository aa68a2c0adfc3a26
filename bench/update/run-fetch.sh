#!/usr/bin/env bash
# Fetch of about 330 MB of game-like data (16 archives of 12-16 MB by GET, about 200 files of 0.3-2.5 MB in
# batches, a third of it incompressible) from the loopback server, start to data.dat, against
# `curl -s URL | bzip2 -dc > file` and `curl -s URL | lbzip2 -dc > file` per file, on the same .bz2 files
# from the same server, in one hyperfine run; beside it the engine alone and vendaria-update.
# usage: bench/update/run-fetch.sh [BUILD-FOLDER] [WORK-FOLDER]
#
# Example, 2 cores shared with other builds (load 2-6), 442 MB in 216 files, 288 MB of .bz2, 3 runs:
# curl | lbzip2 -dc 50.9 s, launcher 27.7 s (0.54 x), the engine alone 24.1 s. The resume record of a
# large file was synced after every block before: the decoders then waited on the disk (at load 14:
# launcher 0.82 x lbzip2 with it, 0.70 x without).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/server.sh"
. "$here/game_bytes.sh"
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-/tmp/vendaria-update-bench}
data=$work/data
release=$work/release

if [ ! -f "$release/files.xml" ]; then
  echo "making the data in $work (once)"
  set +o pipefail # head ends the generators early on purpose
  rm -rf "$data" "$release"
  mkdir -p "$data/packs" "$data/maps" "$release"
  # 16 archives of 12-16 MB: a third random (incompressible), the rest text-like and repetitive.
  for i in $(seq 1 16); do
    game_bytes "$i" $(( (12 + i % 5) * 1000000 )) 100 > "$data/packs/pack$i.dat"
  done
  # 200 small files of 0.3-2.5 MB, mixed the same way.
  for i in $(seq 1 200); do
    game_bytes "$i" $(( 300000 + (i * 7919) % 2200000 )) 76 > "$data/maps/map$i.dat"
  done
  (cd "$data" && find . -type f -printf '%P\n') | xargs -P 2 -I{} sh -c \
    'mkdir -p "$(dirname "$2/$3")" && bzip2 -c "$1/$3" > "$2/$3.bz2"' _ "$data" "$release" {}
  set -o pipefail
  python3 "$here/make_release.py" "$data" "$release"
  # The same compressed bytes as one multi-stream file for the curl | bzip2 pipeline.
  (cd "$data" && find . -type f -printf '%P\n' | sort) | while read -r f; do cat "$release/$f.bz2"; done \
    > "$work/all.bz2"
fi
echo "data: $(du -sb "$data" | cut -f1) bytes, compressed $(stat -c %s "$work/all.bz2") bytes"

start_server "$build" "$release" "$work"
trap 'kill $server' EXIT
cp "$work/all.bz2" "$release/all.bz2"

# Each file as a player without the launcher would fetch it: one pipeline per file, in turn.
(cd "$data" && find . -type f -printf '%P\n' | sort) > "$work/names"
cat > "$work/pipelines.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
out=\$2
while read -r f; do
  mkdir -p "\$out/\$(dirname "\$f")"
  curl -s "${address}\$f.bz2" | \$1 -dc > "\$out/\$f"
done < "$work/names"
SH
chmod +x "$work/pipelines.sh"

# The shipped launcher stamped for this server, run offscreen in a fresh game folder until data.dat is
# written (the window stays open after a run, so it is ended then).
cp "$build/bin/vendaria-launcher" "$work/launcher"
"$build/bin/vendaria-kit" settings "$work/launcher" --address "$address" --shortcut-name Bench \
  --no-shortcut 1 --client-path client > /dev/null
cat > "$work/launcher.sh" <<SH
#!/usr/bin/env bash
set -euo pipefail
game=\$1
rm -rf "\$game" "$work/home"
mkdir -p "\$game" "$work/home"
cp "$work/launcher" "\$game/vendaria-launcher"
cp -r "$build/bin/lib" "\$game/lib"
export QT_QPA_PLATFORM=offscreen HOME="$work/home"
unset DBUS_SESSION_BUS_ADDRESS
cd "\$game" # the game folder is the launcher's working folder, as its desktop entry starts it
./vendaria-launcher & pid=\$!
# A look at data.dat without a process per look: a sleep forked every few milliseconds costs this
# machine a good share of a core, taken from the run being timed. read waits on a pipe nobody writes.
tick=\$(mktemp -u) && mkfifo "\$tick" && exec 3<> "\$tick" && rm "\$tick"
until [ -e "\$game/data.dat" ]; do kill -0 \$pid 2> /dev/null || exit 1; read -rt 0.02 -u 3 || true; done
kill \$pid
wait \$pid || true
SH
chmod +x "$work/launcher.sh"

hyperfine --runs "${RUNS:-3}" --export-json "$work/fetch.json" \
  --prepare "rm -rf '$work/game' '$work/out'; sync" \
  -n "curl | bzip2 -dc" "'$work/pipelines.sh' bzip2 '$work/out'" \
  -n "curl | lbzip2 -dc" "'$work/pipelines.sh' lbzip2 '$work/out'" \
  -n "launcher" "'$work/launcher.sh' '$work/game'" \
  -n "launcher engine alone" "'$build/bin/vendaria-update-bench' '$address' '$work/game'" \
  -n "vendaria-update" "'$build/bin/vendaria-update' --quiet --address '$address' --dir '$work/game'"

python3 - "$work/fetch.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["launcher"]
for tool in ("curl | bzip2 -dc", "curl | lbzip2 -dc"):
    print("%s: %.2f s, launcher: %.2f s, launcher / tool: %.2f" % (tool, r[tool], ours, ours / r[tool]))
for other in ("launcher engine alone", "vendaria-update"):
    print("%s: %.2f s, launcher / it: %.2f" % (other, r[other], ours / r[other]))
PY
