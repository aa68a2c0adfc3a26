#!/usr/bin/env bash
# The Debian package as a server owner gets it: unpacked into a scratch root, its tools run from there on a
# small game folder, its files where docs/server.md says, and every library its tools need declared.
set -euo pipefail
deb=$(ls "$VENDARIA_PACKAGE_DIR"/vendaria-server_"$VENDARIA_VERSION"_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
share="$root/usr/share/vendaria"

for file in "$share/server/download.php" "$share/server/router.php" "$share/server/nginx/vendaria.conf" \
    "$share/server/php-fpm/vendaria.conf" "$share/scripts/serve" "$root/usr/share/doc/vendaria-server/server.md" \
    "$root/usr/share/doc/vendaria-server/README.md"; do
    [[ -f $file ]] || fail "the package holds no ${file#"$root"}"
done

for tool in vendaria-release vendaria-kit vendaria-pack; do
    [[ "$("$bin/$tool" --version)" == "$tool $VENDARIA_VERSION" ]] || fail "$tool --version"
done
[[ "$("$share/vendaria-launcher" --version)" == "vendaria-launcher $VENDARIA_VERSION" ]] ||
    fail "the launcher template's --version"

# The template is unstamped; a stamped copy released as the self-update.
if "$bin/vendaria-kit" show "$share/vendaria-launcher" 2>"$work/err"; then
    fail "the launcher template carries settings"
fi
grep -q "has no settings record" "$work/err" || fail "kit show on the template: $(cat "$work/err")"
game="$work/game"
mkdir -p "$game/data"
printf 'hello' >"$game/data/a.txt"
printf 'world' >"$game/b.txt"
cp "$share/vendaria-launcher" "$game/vendaria-launcher"
"$bin/vendaria-kit" settings "$game/vendaria-launcher" --address http://127.0.0.1:8080/ --client-path game \
    || fail "kit settings"
[[ "$("$bin/vendaria-kit" show "$game/vendaria-launcher" | grep '^address=')" == "address=http://127.0.0.1:8080/" ]] \
    || fail "kit show does not give the stamped address back"
summary=$("$bin/vendaria-release" "$game" "$work/release" --self "$game/vendaria-launcher" --critical '*.txt') \
    || fail "release"
[[ $summary == "3 entries: 3 compressed, 0 unchanged, 0 removed" ]] || fail "release summary: $summary"
[[ "$(bzip2 -dc <"$work/release/data/a.txt.bz2")" == hello ]] || fail "released file"
grep -q '<self path="vendaria-launcher"' "$work/release/files.xml" || fail "no self entry"

# Every library the tools load directly comes from a package the package depends on (one dpkg look-up for
# all of them: each reads the whole package database).
depends=$(dpkg-deb -f "$deb" Depends)
libs=$(objdump -p "$bin"/vendaria-* | awk '/NEEDED/ {print $2}' | grep -v -e '^libasan' -e '^libubsan' | sort -u)
dpkg -S $(printf '*/%s ' $libs) >"$work/owners" 2>/dev/null || true
for lib in $libs; do
    owners=$(grep -F "/$lib" "$work/owners" | grep "/$lib\$" | cut -d: -f1 | tr ',' '\n' | sort -u)
    [[ -n $owners ]] || { fail "no package holds $lib"; continue; }
    declared=""
    for owner in $owners; do
        [[ ", $depends," == *", $owner"[\ ,]* ]] && declared=$owner
    done
    [[ -n $declared ]] || fail "$lib comes from $(echo $owners), which Depends does not name"
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the package installs and its tools work"
