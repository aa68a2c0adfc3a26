#!/usr/bin/env bash
# Bytes a player fetches to bring one file from OLD to NEW, per edit case, side by side with the peers in one run:
#   zstd patch     `zstd -19 --long=27 --patch-from=OLD NEW`: the patch's size, the stand-in for the floor
#   casync         Debian's casync, chunks of 16K:64K:256K: the chunks of NEW's store that OLD's store lacks,
#                  as stored (zstd); its index (.caibx) not counted
#   zsync          zsyncmake on NEW, served by nginx on 127.0.0.1; zsync updating a copy of OLD: the body bytes
#                  of every reply in the server's log, the .zsync control file included
#   .bz2 today     what today's launcher fetches for a changed file: NEW's whole .bz2 from the release; nothing
#                  for a file that did not change
#   vendaria-update  measured: the file bytes (manifest left out) in the shipped nginx site's log while
#                  vendaria-update brings a folder holding OLD up to date (see measure_vendaria_update)
# Cases: the edits of bench/delta/make_data.sh on a SIZE_MB archive, the player one, two and five releases
# behind, and vendaria-update rebuilt with one changed line (bench/delta/make_program.sh). The data is made once
# in WORK; what follows from it (stores, releases, the peers' figures) is kept per size and seed in
# WORK/run-SIZE-SEED, so a second run measures only vendaria-update again.
# Needs casync, zsync, zstd, nginx and php-fpm8.2 (the shipped site, started as the server tests start it), and
# root: the servers' workers run as www-data. Build vendaria-release and vendaria-update in BUILD first.
# Ends with one markdown table on standard output (also WORK/run-SIZE-SEED/table.md); ×N is the share of the patch.
# usage: [SIZE_MB=256] [SEED=25] nice bench/delta/run-peers.sh WORK [BUILD]
#
# Example: SIZE_MB=64 on a 15-core machine busy with other benchmarks; 40 minutes for a first run (the zstd
# patches at level 19 take most of it). vendaria-update reads releases made with --format both --patches 3:
#   Bytes fetched in MB (10^6); ×N: against the zstd patch. Archive of 64 MiB, seed 25.
#
#   | case | NEW size | zstd --patch-from | casync new chunks | zsync | .bz2 today | vendaria-update |
#   |---|---:|---:|---:|---:|---:|---:|
#   | no change | 67.109 | 0.005 | 0.000 | 0.230 | 0.000 | 0.000 |
#   | append 2 % | 68.451 | 0.926 | 0.934 (×1.0) | 1.576 (×1.7) | 30.765 (×33.2) | 0.932 (×1.0) |
#   | insert 1 MB in the middle | 68.157 | 0.862 | 1.122 (×1.3) | 1.282 (×1.5) | 30.651 (×35.5) | 0.846 (×1.0) |
#   | 1 % overwritten in one region | 67.109 | 0.559 | 0.770 (×1.4) | 0.903 (×1.6) | 29.944 (×53.5) | 0.571 (×1.0) |
#   | 5 % overwritten in one region | 67.109 | 1.664 | 2.068 (×1.2) | 3.492 (×2.1) | 30.615 (×18.4) | 1.770 (×1.1) |
#   | 10 % overwritten in one region | 67.109 | 3.215 | 3.814 (×1.2) | 6.259 (×1.9) | 30.845 (×9.6) | 3.402 (×1.1) |
#   | 100 scattered small edits | 67.109 | 0.016 | 4.753 (×298.8) | 0.479 (×30.1) | 29.846 (×1876.1) | 0.018 (×1.1) |
#   | a block of 1/32 moved | 67.109 | 0.005 | 0.154 (×29.2) | 0.236 (×44.7) | 29.838 (×5655.4) | 0.007 (×1.3) |
#   | one release behind | 68.420 | 0.676 | 1.935 (×2.9) | 1.101 (×1.6) | 31.107 (×46.0) | 0.654 (×1.0) |
#   | two releases behind | 68.420 | 1.338 | 3.934 (×2.9) | 1.952 (×1.5) | 31.107 (×23.2) | 1.307 (×1.0) |
#   | five releases behind | 68.420 | 2.843 | 8.540 (×3.0) | 4.313 (×1.5) | 31.107 (×10.9) | 7.845 (×2.8) |
#   | rebuilt program, with debug info | 0.690 | 0.006 | 0.301 (×53.5) | 0.493 (×87.5) | 0.259 (×45.9) | 0.006 (×1.0) |
#   | rebuilt program, stripped | 0.575 | 0.005 | 0.273 (×50.4) | 0.450 (×82.9) | 0.235 (×43.2) | 0.005 (×1.0) |
# (The program here is a Release build's vendaria-update; a RelWithDebInfo build's is some 13 MB.)
# Five releases behind once ranges merge only across gaps cheaper than a request (8 KiB, 32 KiB above):
# 7.770 MB at 64 MiB (casync 8.540, ×0.91 of it); at 256 MiB 13.713 MB against casync's 15.433 (×0.89;
# 13.773 with the 32 KiB gap).
set -euo pipefail
shopt -s inherit_errexit
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:?usage: run-peers.sh WORK [BUILD]}
mkdir -p "$work" && work=$(cd "$work" && pwd)
build=$(cd "${2:-$root/build}" && pwd)
size_mb=${SIZE_MB:-256}
seed=${SEED:-25}
export VENDARIA_SOURCE=$root
# shellcheck source=../../tests/server/servers.sh
. "$root/tests/server/servers.sh"
for tool in "$build/bin/vendaria-release" "$build/bin/vendaria-update"; do
    [[ -x $tool ]] || { echo "build $(basename "$tool") in $build first" >&2; exit 2; }
done
chmod 755 "$work" # nginx's and php-fpm's workers run as www-data

echo "making the data in $work (once)" >&2
SIZE_MB=$size_mb SEED=$seed "$here/make_data.sh" "$work"
"$here/make_program.sh" "$work" "$build"
data=$work/data
state=$work/run-$size_mb-$seed
results=$state/results
mkdir -p "$results" "$work/tmp"

# The cases: label, the player's file, the release's file, the release history it is published in.
cases=(
    "no change|base.pak|same.pak|edit"
    "append 2 %|base.pak|append.pak|edit"
    "insert 1 MB in the middle|base.pak|insert.pak|edit"
    "1 % overwritten in one region|base.pak|overwrite-1.pak|edit"
    "5 % overwritten in one region|base.pak|overwrite-5.pak|edit"
    "10 % overwritten in one region|base.pak|overwrite-10.pak|edit"
    "100 scattered small edits|base.pak|scattered.pak|edit"
    "a block of 1/32 moved|base.pak|moved.pak|edit"
    "one release behind|chain-4.pak|chain-5.pak|chain"
    "two releases behind|chain-3.pak|chain-5.pak|chain"
    "five releases behind|chain-0.pak|chain-5.pak|chain"
    "rebuilt program, with debug info|program-old|program-new|program"
    "rebuilt program, stripped|program-old-stripped|program-new-stripped|program"
)

# cached CASE METHOD COMMAND...: COMMAND prints a byte count; kept in $results so a second run skips it.
cached() {
    local file=$results/$1.$2
    shift 2
    if [[ ! -s $file ]]; then
        "$@" >"$file.new"
        mv "$file.new" "$file"
    fi
    cat "$file"
}

patch_bytes() { # OLD NEW
    local patch=$work/tmp/patch.zst
    # Quiet: zstd tells its tuning hints on small files however -q is given; a failure shows at the check.
    rm -f "$patch"
    zstd -q -f -19 --long=27 --patch-from="$data/$1" "$data/$2" -o "$patch" 2>/dev/null ||
        { echo "zstd --patch-from failed on $1 -> $2" >&2; exit 1; }
    zstd -q -d -f --long=31 --patch-from="$data/$1" "$patch" -o "$work/tmp/patched"
    cmp -s "$work/tmp/patched" "$data/$2" || { echo "zstd patch $1 -> $2 does not give $2" >&2; exit 1; }
    stat -c %s "$patch"
    rm -f "$patch" "$work/tmp/patched"
}

casync_store() { # NAME: the store of NAME's chunks, made once
    local store=$state/casync/$1
    if [[ ! -f $store.caibx ]]; then
        rm -rf "$store.castr" && mkdir -p "$state/casync"
        casync make --store="$store.castr" --chunk-size=16384:65536:262144 "$store.caibx" "$data/$1" >/dev/null
    fi
    find "$store.castr" -name '*.cacnk' -printf '%f %s\n' | sort
}

casync_bytes() { # OLD NEW
    awk 'NR == FNR { have[$1]; next } !($1 in have) { sum += $2 } END { print sum + 0 }' \
        <(casync_store "$1") <(casync_store "$2")
}

# A plain static nginx for zsync's files, one log line per reply: method, path, status, body bytes.
start_static() {
    local dir=$work/static port
    mkdir -p "$dir/tmp" "$state/served"
    port=$(free_port)
    cat >"$dir/nginx.conf" <<CONF
daemon off;
user www-data;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    default_type application/octet-stream;
    log_format bytes '\$request_method \$uri \$status \$body_bytes_sent';
    access_log $dir/access.log bytes;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    server { listen 127.0.0.1:$port; root $state/served; gzip off; }
}
CONF
    : >"$dir/access.log"
    nginx -p "$dir" -c "$dir/nginx.conf" 2>>"$dir/error.log" &
    static_pid=$!
    static_log=$dir/access.log
    static_url=http://127.0.0.1:$port/
    wait_for "$static_url" "$static_pid" || { cat "$dir/error.log" >&2; exit 1; }
}

zsync_bytes() { # OLD NEW
    local served=$state/served/$2 mark
    if [[ ! -f $served.zsync ]]; then
        ln -f "$data/$2" "$served"
        (cd "$state/served" && zsyncmake -u "$2" -o "$2.zsync.new" "$2" && mv "$2.zsync.new" "$2.zsync")
    fi
    rm -f "$work/tmp/zsynced" "$work/tmp/zsynced.zs-old"
    mark=$(wc -l <"$static_log")
    (cd "$work/tmp" && zsync -q -i "$data/$1" -o zsynced "$static_url$2.zsync")
    cmp -s "$work/tmp/zsynced" "$data/$2" || { echo "zsync $1 -> $2 does not give $2" >&2; exit 1; }
    rm -f "$work/tmp/zsynced"
    tail -n +$((mark + 1)) "$static_log" | awk '{ sum += $4 } END { print sum + 0 }'
}

# Releases hold the game file at data/game.pak; a case's release is its history published in order into one
# OUTDIR, as a server owner publishes: the base, then the edited file; chain-0 .. chain-5; the two builds.
publish() { # OUTDIR VERSION...
    local out=$1 stage=$work/stage version
    shift
    for version in "$@"; do
        rm -rf "$stage" && mkdir -p "$stage/data"
        ln "$data/$version" "$stage/data/game.pak"
        "$build/bin/vendaria-release" "${release_args[@]}" "$stage" "$out" >/dev/null
    done
}

release_for() { # OLD NEW HISTORY: prints the release folder, made once for each set of release_args
    local tag=${release_args[*]-}
    local releases=$state/releases${tag:+-${tag// /}}
    local out=$releases/$3-${2%.pak}
    if [[ ! -f $out/files.xml ]]; then
        rm -rf "$out" "$out.new"
        case $3 in
            edit)
                [[ -f $releases/base/files.xml ]] || { rm -rf "$releases/base"; publish "$releases/base" base.pak; }
                cp -a "$releases/base" "$out.new" && publish "$out.new" "$2" ;;
            chain) publish "$out.new" chain-{0,1,2,3,4,5}.pak ;;
            program) publish "$out.new" "$1" "$2" ;;
        esac
        mv "$out.new" "$out"
    fi
    echo "$out"
}

bz2_bytes() { # OLD NEW HISTORY
    if cmp -s "$data/$1" "$data/$2"; then echo 0; else stat -c %s "$(release_for "$@")/data/game.pak.bz2"; fi
}

# ---- vendaria-update ------------------------------------------------------------------------------------
# The launcher's own figure, measured afresh on every run, from releases with zstd packs and patches (they get a
# folder of their own): a patch where the release has one from OLD, else the chunks OLD holds and ranges of the
# pack. The player's folder is a fresh copy of OLD with no data.dat and no kept indexes, so OLD is cut into
# chunks on the player's side. BZ2_ONLY=1 measures the .bz2 route of the same client instead.
release_args=(--format both --patches 3)
update_args=()
[[ ${BZ2_ONLY:-0} == 1 ]] && update_args=(--bz2-only)
measure_vendaria_update() { # OLD NEW HISTORY: prints the file bytes the shipped nginx site sent
    local release game=$work/game bytes
    release=$(release_for "$@")
    start_nginx "$root/server" "$release" >&2
    rm -rf "$game" && mkdir -p "$game/data"
    cp "$data/$1" "$game/data/game.pak"
    "$build/bin/vendaria-update" --quiet "${update_args[@]}" --address "$base_url" --dir "$game" >&2
    cmp -s "$game/data/game.pak" "$data/$2" || { echo "vendaria-update $1 -> $2 does not give $2" >&2; exit 1; }
    # Combined log format: the request between the first quotes, then status and body bytes; the user agent
    # last (leaves out the look that found the server up).
    bytes=$(awk -F'"' '$6 ~ /^vendaria-launcher/ && $2 !~ /^[A-Z]+ \/files\.xml(\.sig)? / {
        split($3, f, " "); sum += f[2] } END { print sum + 0 }' \
        "$nginx_dir/vendaria.access.log")
    stop_servers
    rm -rf "$game"
    echo "$bytes"
}
# ----------------------------------------------------------------------------------------------------------

trap 'stop_servers; [[ -z ${static_pid:-} ]] || kill "$static_pid" 2>/dev/null || true' EXIT
start_static

mb() { awk -v b="$1" 'BEGIN { printf "%.3f", b / 1e6 }'; }
cell() { # BYTES PATCH-BYTES: the share of the patch, where the patch holds more than the frame
    if (($2 >= 1000)); then
        awk -v b="$1" -v p="$2" 'BEGIN { printf "%.3f (×%.1f)", b / 1e6, b / p }'
    else
        mb "$1"
    fi
}

table=$state/table.md
{
    echo "Bytes fetched in MB (10^6); ×N: against the zstd patch. Archive of $size_mb MiB, seed $seed."
    echo
    echo "| case | NEW size | zstd --patch-from | casync new chunks | zsync | .bz2 today | vendaria-update |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
} >"$table"
for entry in "${cases[@]}"; do
    IFS='|' read -r label old new history <<<"$entry"
    key=${old%.pak}-${new%.pak}
    echo "measuring: $label" >&2
    patch=$(cached "$key" zstd patch_bytes "$old" "$new")
    casync=$(cached "$key" casync casync_bytes "$old" "$new")
    zsync=$(cached "$key" zsync zsync_bytes "$old" "$new")
    bz2=$(cached "$key" bz2 bz2_bytes "$old" "$new" "$history")
    ours=$(measure_vendaria_update "$old" "$new" "$history")
    floor=$patch
    cmp -s "$data/$old" "$data/$new" && floor=0 # nothing to compare with
    echo "| $label | $(mb "$(stat -c %s "$data/$new")") | $(mb "$patch") | $(cell "$casync" "$floor") |" \
        "$(cell "$zsync" "$floor") | $(cell "$bz2" "$floor") | $(cell "$ours" "$floor") |" >>"$table"
done
cat "$table"
