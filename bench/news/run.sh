#!/usr/bin/env bash
# The news panel's start-up cost: a launcher without a news address (no plugin loaded) against one
# with an address (the web engine and its page). Usage: bench/news/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target vendaria-news-bench vendaria-launcher vendaria-kit >/dev/null
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in plain news; do
    cp "$bin/vendaria-launcher" "$work/$kind"
    "$bin/vendaria-kit" settings "$work/$kind" --address http://127.0.0.1:9/ --client-path client \
        --shortcut-name Bench --no-shortcut 1
done
# Nothing listens there: the page fails at once, the engine has started all the same.
echo http://127.0.0.1:9/news.html >"$work/url.txt"
"$bin/vendaria-kit" put "$work/news" rcdata NEWS "$work/url.txt"
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
for kind in plain news; do
    echo "$kind: $("$bin/vendaria-news-bench" "$work/$kind" 2>/dev/null)"
    /usr/bin/time -f "$kind: peak RSS %M KB" "$bin/vendaria-news-bench" "$work/$kind" 2>&1 >/dev/null | tail -n 1
done
hyperfine -N -w 2 -r 10 -n "no news address" "$bin/vendaria-news-bench $work/plain" \
    -n "news address" "$bin/vendaria-news-bench $work/news"
