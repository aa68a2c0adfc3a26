#!/usr/bin/env bash
# Bytes a player fetches for a real program update, beside the synthetic table of run-peers.sh: two versions of
# a Debian package with a large shared library, taken from the archive with `apt-get download`, each unpacked
# with dpkg-deb -x as a game folder, and released one after the other into one OUTDIR with
# `--format zstd --patches 1` at each --patch-effort. Per changed file:
#   zstd -19 --long=27    `zstd -19 --long=27 --patch-from=OLD NEW`: the patch's size, the yardstick
#   vendaria-release      the patch the release holds for the file (its pack where it has none): what the
#                         launcher fetches for a folder holding the old version
# and the time of the second release (the one that makes the patches) at each effort.
# Symbolic links of the package are left out (they lead to system files, outside a game folder).
# usage: [PACKAGE=libreoffice-core OLD=VERSION NEW=VERSION] bench/delta/run-debian.sh WORK [BUILD]
# Needs apt-get with bookworm and bookworm-security in its sources (OLD and NEW must both be listed by
# `apt-cache madison PACKAGE`), dpkg-deb, zstd and python3. WORK keeps the download and the zstd figures.
#
# Example, 2 cores busy with other work (load about 12): libreoffice-core 4:7.4.7-1+deb12u13 -> deb12u14,
# 73 files, 3 changed (libmergedlo.so 69.5 MB, libcuilo.so 3.4 MB, changelog.Debian.gz).
#   Bytes fetched for the changed files, and the second release's time.
#
#   | file | NEW size | zstd -19 --long=27 | best | fast |
#   |---|---:|---:|---:|---:|
#   | usr/lib/libreoffice/program/libcuilo.so | 3,391,720 | 378 | 374 | 440 |
#   | usr/lib/libreoffice/program/libmergedlo.so | 69,486,592 | 7,051,355 | 7,046,024 | 12,006,650 |
#   | usr/share/doc/libreoffice-core/changelog.Debian.gz | 22,797 | 20,178 | 20,174 | 20,174 |
#   | all changed | | 7,071,911 | 7,066,572 (x0.999) | 12,027,264 (x1.701) |
#   | second release | | | 666.5 s | 91.0 s |
# (zstd -19 --long=27 took 1310 s for libmergedlo.so alone on the same busy machine; the level-12 patch is
# what releases made before --patch-effort held.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:?usage: run-debian.sh WORK [BUILD]}
mkdir -p "$work" && work=$(cd "$work" && pwd)
build=$(cd "${2:-$root/build}" && pwd)
tool=$build/bin/vendaria-release
[[ -x $tool ]] || { echo "build vendaria-release in $build first" >&2; exit 2; }
package=${PACKAGE:-libreoffice-core}
old=${OLD:-4:7.4.7-1+deb12u13}
new=${NEW:-4:7.4.7-1+deb12u14}

unpack() { # VERSION DIR: the package's files, made once
    local version=$1 dir=$2
    [[ -f $dir.done ]] && return
    rm -rf "$dir" "$work/debs/$version" && mkdir -p "$work/debs/$version"
    (cd "$work/debs/$version" && apt-get download -q "$package=$version" >&2)
    dpkg-deb -x "$work/debs/$version"/*.deb "$dir"
    find "$dir" -type l -delete
    touch "$dir.done"
}
unpack "$old" "$work/old"
unpack "$new" "$work/new"

# The files of NEW whose bytes differ from OLD's, relative.
mapfile -t changed < <(cd "$work/new" && find . -type f -printf '%P\n' | sort | while read -r f; do
    [[ -f $work/old/$f ]] && ! cmp -s "$work/old/$f" "$f" && echo "$f"
done)
((${#changed[@]})) || { echo "no file changed between $old and $new" >&2; exit 1; }

mkdir -p "$work/zstd"
for f in "${changed[@]}"; do
    key=$work/zstd/$(echo "$f" | tr / _)
    if [[ ! -f $key.size ]]; then
        echo "zstd -19 --long=27 --patch-from: $f" >&2
        zstd -q -f -19 --long=27 --patch-from="$work/old/$f" "$work/new/$f" -o "$key.zst" 2>/dev/null
        stat -c %s "$key.zst" >"$key.size" && rm -f "$key.zst"
    fi
done

declare -A seconds
for effort in best fast; do
    out=$work/release-$effort
    rm -rf "$out"
    "$tool" "$work/old" "$out" --format zstd --patches 1 --patch-effort "$effort" >/dev/null
    echo "release with --patch-effort $effort" >&2
    start=$(date +%s.%N)
    "$tool" "$work/new" "$out" --format zstd --patches 1 --patch-effort "$effort" >/dev/null
    seconds[$effort]=$(echo "$(date +%s.%N) - $start" | bc)
done

python3 - "$work" "${seconds[best]}" "${seconds[fast]}" "${changed[@]}" <<'PY'
import os, sys
import xml.etree.ElementTree as ET

work, best_s, fast_s, changed = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]

def fetched(effort):
    # The manifest's paths use backslashes; a changed file fetches its patch, else its pack.
    root = ET.parse(os.path.join(work, "release-" + effort, "files.xml")).getroot()
    bytes_of = {}
    for entry in root.iter():
        path = entry.get("path")
        if path is None or entry.get("pack") is None:
            continue
        patches = [int(p.get("size")) for p in entry if p.tag == "patch"]
        bytes_of[path.replace("\\", "/")] = patches[0] if patches else int(entry.get("packsize"))
    return bytes_of

best, fast = fetched("best"), fetched("fast")
mb = lambda b: f"{b:,}"
total = {"zstd": 0, "best": 0, "fast": 0}
print("| file | NEW size | zstd -19 --long=27 | best | fast |")
print("|---|---:|---:|---:|---:|")
for f in changed:
    z = int(open(os.path.join(work, "zstd", f.replace("/", "_") + ".size")).read())
    b, q = best[f], fast[f]
    total["zstd"] += z; total["best"] += b; total["fast"] += q
    size = os.path.getsize(os.path.join(work, "new", f))
    print(f"| {f} | {mb(size)} | {mb(z)} | {mb(b)} | {mb(q)} |")
z = total["zstd"]
print(f"| all changed | | {mb(z)} | {mb(total['best'])} (x{total['best'] / z:.3f}) |"
      f" {mb(total['fast'])} (x{total['fast'] / z:.3f}) |")
print(f"| second release | | | {best_s:.1f} s | {fast_s:.1f} s |")
PY
