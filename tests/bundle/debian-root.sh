#!/usr/bin/env bash
# debian-root.sh SUITE: makes (once) a clean Debian root of SUITE with debootstrap --variant=minbase and
# prints its path. The root is cached outside the checkout (VENDARIA_ROOT_CACHE, /var/cache/vendaria-roots
# by default) and is never changed afterwards: tests copy it. The package mirror is the one this machine's
# apt already uses. Exit 3 means this machine cannot make the root (no debootstrap, no mirror, no suite);
# the reason is printed on standard error.
set -euo pipefail
suite=${1:?suite}
cache=${VENDARIA_ROOT_CACHE:-/var/cache/vendaria-roots}
root="$cache/$suite"

if [[ -f $root/.complete ]]; then
    echo "$root"
    exit 0
fi
cannot() {
    echo "$*" >&2
    exit 3
}
[[ $(id -u) == 0 ]] || cannot "making a Debian root needs root"
command -v debootstrap >/dev/null || cannot "debootstrap is not installed"

# The first Debian archive among the machine's apt sources, one-line or deb822 form, security archives
# left out.
mirror() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] && awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$f"
    done
}
url=$(mirror | grep -v -- '-security' | grep -E '/debian/?$' | head -n1 || true)
[[ -n $url ]] || cannot "no Debian package mirror in this machine's apt sources"
url=${url%/}
curl -fsS -o /dev/null --max-time 20 "$url/dists/$suite/Release" ||
    cannot "the package mirror has no $suite (or cannot be reached)"

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [[ ! -f $root/.complete ]]; then
    rm -rf "$root" "$root.new"
    echo "making a $suite root with debootstrap (once; cached in $cache)" >&2
    if ! debootstrap --variant=minbase "$suite" "$root.new" "$url" >"$cache/$suite.log" 2>&1; then
        tail -n 20 "$cache/$suite.log" >&2
        rm -rf "$root.new"
        echo "debootstrap of $suite failed" >&2
        exit 1
    fi
    rm -rf "$root.new/var/cache/apt/archives/"*.deb
    touch "$root.new/.complete"
    mv "$root.new" "$root"
fi
echo "$root"
