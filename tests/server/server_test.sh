#!/usr/bin/env bash
# The update server as the launcher meets it, on loopback: files.xml, single .bz2 files, the self-update
# address with "%2F", batches through download.php (a "Missing" one and traversal attempts included).
# The release is made by hand here, independently of the release tool. nginx and php-fpm run from the files
# of the package (unpacked into a scratch root), their workers as www-data. Usage: server_test.sh dev|nginx
set -euo pipefail
kind=${1:?dev or nginx}
source "$VENDARIA_SOURCE/tests/server/servers.sh"

work=$(mktemp -d)
chmod 755 "$work" # the web server's account reads the release below it
cleanup() {
    stop_servers
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rel="$work/release"
mkdir -p "$rel/data" "$rel/bin"
printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n<files>\n<self path="bin\\Patcher.exe" size="8" hash="0d08d0ebc4fe4c9bd5e5d9c7d7e8e8f6" />\n<normal path="data\\a&amp;b \xc3\xa9.txt" size="6" hash="0ea7e3c1f2d0b3d5b5d4f4e7c6a1b2c3" timestamp="41cdcd6500000000" />\n</files>\n' >"$rel/files.xml"
printf 'first\n' | bzip2 -9 >"$rel/data/a&b é.txt.bz2"
head -c 300000 /dev/urandom >"$work/b.bin"
bzip2 -9 -c "$work/b.bin" >"$rel/b.bin.bz2"
printf 'launcher' | bzip2 -9 >"$rel/bin/Patcher.exe.bz2"
printf 'secret' | bzip2 -9 >"$work/secret.bz2"
ln -s ../secret.bz2 "$rel/leak.bz2"
ln -s "$work/secret.bz2" "$rel/leak-absolute.bz2"
mkdir "$work/outside"
cp "$work/secret.bz2" "$work/outside/inner.bz2"
ln -s ../outside "$rel/linked-folder"
# What a release folder may hold beside its content: a version-control folder, a manifest being written,
# an editor's backup, a launcher's working file, hidden files.
mkdir -p "$rel/.git"
printf '[core]\n' >"$rel/.git/config"
cp "$rel/b.bin.bz2" "$rel/.git/packed.bz2"
printf 'half a manifest' >"$rel/.files.xml.tmp"
cp "$rel/files.xml" "$rel/files.xml~"
cp "$rel/b.bin.bz2" "$rel/b.bin.bz2~"
printf 'resume point' >"$rel/b.bin.resume"
printf 'a hidden note' >"$rel/.htpasswd"
printf 'sig' >"$rel/files.xml.sig"
# Larger than the script's memory limit in the nginx run: it must stream, not buffer.
head -c 40000000 /dev/urandom >"$rel/big.bin.bz2"

if [[ $kind == dev ]]; then
    start_dev_server "$rel" "$work/dev.log"
    log_file="$work/dev.log"
else
    dpkg-deb -x "$(ls "$VENDARIA_PACKAGE_DIR"/vendaria-server_"$VENDARIA_VERSION"_*.deb)" "$work/root"
    start_nginx "$work/root/usr/share/vendaria/server" "$rel" "php_admin_value[memory_limit] = 16M"
    log_file="$nginx_dir/vendaria.access.log"
fi

# get NAME EXPECTED_STATUS PATH: the reply body goes to $work/NAME.
get() {
    local status
    status=$(curl -s -A "server-test/1" -o "$work/$1" -w '%{http_code}' "$base_url$3")
    [[ $status == "$2" ]] || fail "GET $3: status $status, expected $2"
}

# batch NAME LIST: posts LIST (text, names joined by '*') as the launcher does: bzip2 -9, every byte
# but A-Z a-z 0-9 - . _ ~ percent-encoded, form field "files".
batch() {
    local status
    printf '%s' "$2" | bzip2 -9 >"$work/list.bz2"
    status=$(curl -s -o "$work/$1" -w '%{http_code}' --data-urlencode "files@$work/list.bz2" "${base_url}download.php")
    [[ $status == 200 ]] || fail "batch $2: status $status"
}

same() { cmp -s "$1" "$2" || fail "$3"; }

get manifest 200 files.xml
same "$work/manifest" "$rel/files.xml" "files.xml differs from the release's bytes"

# Single files: the path's UTF-8 percent-encoded, '/' literal.
get single 200 'data/a%26b%20%C3%A9.txt.bz2'
same "$work/single" "$rel/data/a&b é.txt.bz2" "single file differs"
[[ "$(bzip2 -dc <"$work/single")" == first ]] || fail "single file does not decompress to its content"

# The self-update address escapes the separator too.
get self 200 'bin%2FPatcher.exe.bz2'
same "$work/self" "$rel/bin/Patcher.exe.bz2" "self-update file differs"

batch three 'data\a&b é.txt.bz2*b.bin.bz2*bin\Patcher.exe.bz2'
cat "$rel/data/a&b é.txt.bz2" "$rel/b.bin.bz2" "$rel/bin/Patcher.exe.bz2" >"$work/three.expected"
same "$work/three" "$work/three.expected" "batch of three is not the three .bz2 files back to back"
{ printf 'first\n'; cat "$work/b.bin"; printf 'launcher'; } >"$work/three.plain"
bzip2 -dc <"$work/three" | cmp -s - "$work/three.plain" || fail "batch of three does not decompress to the files"

# A missing name ends the reply after the files before it.
batch missing 'b.bin.bz2*nothere\x.bz2*data\a&b é.txt.bz2'
{ cat "$rel/b.bin.bz2"; printf 'Missing nothere\\x.bz2'; } >"$work/missing.expected"
same "$work/missing" "$work/missing.expected" "batch with a missing name"

# Names that would leave the release, or that are no .bz2 of it, are missing too.
for name in '..\secret.bz2' '../secret.bz2' 'data\..\..\secret.bz2' '\etc\passwd.bz2' '/etc/passwd.bz2' \
    'C:\secret.bz2' 'leak.bz2' 'files.xml' 'data' 'data\.bz2' 'data\\a.bz2'; do
    batch escape "$name"
    [[ "$(cat "$work/escape")" == "Missing $name" ]] || fail "batch '$name' gave: $(head -c 80 "$work/escape" | od -c | head -2)"
done

batch big 'big.bin.bz2'
same "$work/big" "$rel/big.bin.bz2" "large file in a batch differs"

# Bodies that are no list.
status=$(curl -s -o "$work/bad" -w '%{http_code}' --data 'files=not-bzip2' "${base_url}download.php")
[[ $status == 400 ]] || fail "invalid list: status $status"
status=$(curl -s -o "$work/bad" -w '%{http_code}' --data 'other=1' "${base_url}download.php")
[[ $status == 400 ]] || fail "no list: status $status"
status=$(curl -s -o "$work/bad" -w '%{http_code}' "${base_url}download.php")
[[ $status == 405 ]] || fail "GET download.php: status $status"

# Packs, indexes and patches: named in z/ by the SHA-256 of their bytes (made here by hand), served whole or
# by byte range, cached for good; files.xml and its signature never cached.
mkdir -p "$rel/z" "$rel/releases"
object() { # object EXT FILE: FILE copied into z/ under its SHA-256; prints the address
    local sum
    sum=$(sha256sum "$2" | cut -c1-64)
    cp "$2" "$rel/z/$sum.$1"
    echo "z/$sum.$1"
}
head -c 150000 /dev/urandom >"$work/content"
zstd -q -c "$work/content" >"$work/pack"
printf 'VNDX index bytes' >"$work/index"
printf 'patch bytes' >"$work/patch"
pack=$(object zst "$work/pack")
index=$(object idx "$work/index")
patch=$(object patch "$work/patch")
hex=${pack:2:64}
cp "$rel/files.xml" "$rel/releases/00000001.xml"
cp "$rel/$pack" "$rel/$pack.part"
cp "$rel/$pack" "$rel/z/.1234-1.zst.part"
cp "$rel/$pack" "$rel/z/${hex^^}.zst"
cp "$rel/$pack" "$rel/z/$hex.txt"
cp "$rel/$pack" "$rel/z/abc.zst"
secret_sum=$(sha256sum "$work/secret.bz2" | cut -c1-64)
ln -s "$work/secret.bz2" "$rel/z/$secret_sum.zst"

cache_control() { # the Cache-Control header of PATH (a HEAD request: the log counts GETs below)
    curl -s -I "$base_url$1" | tr -d '\r' | sed -n 's/^[Cc]ache-[Cc]ontrol: //p'
}
for name in "$pack" "$index" "$patch"; do
    get object 200 "$name"
    same "$work/object" "$rel/$name" "$name differs"
    [[ $(cache_control "$name") == "public, max-age=31536000, immutable" ]] ||
        fail "$name: Cache-Control '$(cache_control "$name")'"
done
get object 200 "$pack"
zstd -dc <"$work/object" | cmp -s - "$work/content" || fail "the pack does not decode to its content"
for name in files.xml files.xml.sig; do
    [[ $(cache_control "$name") == no-cache ]] || fail "$name: Cache-Control '$(cache_control "$name")'"
done
status=$(curl -s -r 1000-1999 -o "$work/range" -w '%{http_code}' "$base_url$pack")
[[ $status == 206 ]] || fail "a range of a pack: status $status"
[[ $(stat -c %s "$work/range") == 1000 ]] && cmp -s -i 1000:0 -n 1000 "$rel/$pack" "$work/range" ||
    fail "a range of a pack gave other bytes"

# The static tree gives nothing outside the release (by path or by symbolic link) and runs no script.
# PATH, then the status the development server and nginx answer.
static_cases=(
    '..%2Fsecret.bz2' 404 400
    '%2E%2E/secret.bz2' 404 400
    'data/..%2F..%2Fsecret.bz2' 404 400
    'leak.bz2' 404 404
    'leak-absolute.bz2' 404 404
    'linked-folder/inner.bz2' 404 404
    'download.php%00.bz2' 404 400
    'router.php' 404 404
    '.git/config' 404 404
    '.git/packed.bz2' 404 404
    '%2Egit/config' 404 404
    '.files.xml.tmp' 404 404
    'files.xml~' 404 404
    'b.bin.bz2~' 404 404
    'b.bin.resume' 404 404
    '.htpasswd' 404 404
    'data/' 404 404
    "$pack.part" 404 404
    'z/.1234-1.zst.part' 404 404
    "z/${hex^^}.zst" 404 404
    "z/$hex.txt" 404 404
    'z/abc.zst' 404 404
    "z/$secret_sum.zst" 404 404
    'z/' 404 404
    'releases/00000001.xml' 404 404
)
[[ $kind == dev ]] && column=1 || column=2
for ((i = 0; i < ${#static_cases[@]}; i += 3)); do
    path=${static_cases[i]}
    expected=${static_cases[i + column]}
    status=$(curl -s --path-as-is -o "$work/static" -w '%{http_code}' "$base_url$path")
    [[ $status == "$expected" ]] || fail "static $path: status $status, expected $expected"
    if cmp -s "$work/static" "$work/secret.bz2"; then
        fail "static $path reached a file outside the release"
    fi
done

# The manifest's signature is release content too.
get signature 200 files.xml.sig
same "$work/signature" "$rel/files.xml.sig" "files.xml.sig differs"

if [[ $kind == nginx ]]; then
    # certbot's webroot: a challenge file it wrote is served as it is; the rest of /.well-known/, a
    # listing and a script there are not.
    challenge="$acme_root/.well-known/acme-challenge"
    mkdir -p "$challenge"
    token=Xq3_vT-9kLm2
    printf '%s.account-thumbprint' "$token" >"$challenge/$token"
    printf '<?php echo 1;' >"$challenge/probe.php"
    printf 'Contact: x' >"$challenge/../security.txt"
    mkdir -p "$rel/.well-known"
    printf 'Contact: x' >"$rel/.well-known/security.txt"
    get challenge 200 ".well-known/acme-challenge/$token"
    same "$work/challenge" "$challenge/$token" "the challenge file differs"
    for path in .well-known/security.txt .well-known/ .well-known/acme-challenge/ \
        .well-known/acme-challenge/probe.php .well-known/acme-challenge/missing; do
        get other 404 "$path"
    done
fi

grep -q 'POST /download.php' "$log_file" || fail "the request log holds no batch request"
if [[ $kind == dev ]]; then
    # One line per request, with the client's User-Agent.
    lines=$(grep -c 'GET /files.xml "' "$log_file")
    [[ $lines == 1 ]] || fail "one request for files.xml, $lines log lines"
    grep -q 'Accepted\|Closing' "$log_file" && fail "the log holds lines other than requests"
    grep -q 'GET /files.xml "server-test/1"$' "$log_file" || fail "the request line names no User-Agent"
fi
grep -q 'GET /bin%2FPatcher.exe.bz2' "$log_file" || fail "the request log holds no self-update request"

if ((failures > 0)); then
    echo "$failures check(s) failed ($kind)" >&2
    exit 1
fi
echo "all server checks passed ($kind)"
