#!/usr/bin/env bash
# The rebuilt program of the delta benchmark: vendaria-update linked twice from BUILD's objects, once as
# the source stands and once with one line of src/app/update/HeadlessRun.cpp changed (a message made longer,
# so everything placed after it moves, as in a real rebuild). Writes WORK/data/program-old and program-new
# (with debug info, as built) and program-old-stripped and program-new-stripped (as a package ships them).
# Made once: remove them to build them again.
# usage: bench/delta/make_program.sh WORK [BUILD]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:?usage: make_program.sh WORK [BUILD]}
build=$(cd "${2:-$root/build}" && pwd)
out=$work/data
tmp=$work/program
unit=src/app/update/HeadlessRun.cpp
[[ -f $out/program-new-stripped ]] && exit 0
[[ -f $build/lib/libvendaria_update_console.a ]] || { echo "build vendaria-update in $build first" >&2; exit 2; }
rm -rf "$tmp" && mkdir -p "$tmp/$(dirname "$unit")" "$out"

# The build's own commands for the unit and the link, aimed at copies in $tmp.
commands=$(ninja -C "$build" -t commands vendaria-update)
compile=$(grep -F -- "-c $root/$unit" <<<"$commands" | sed -e 's/^ccache //' -e 's/ -MD -MT [^ ]* -MF [^ ]*//' \
    -e "s| -c $root/$unit| -iquote $root/$(dirname "$unit") -c $tmp/$unit|" -e "s| -o [^ ]*| -o $tmp/HeadlessRun.cpp.o|")
link=$(grep -F -- "-o bin/vendaria-update " <<<"$commands" | sed -e 's/^: && //' -e 's/ && :$//' \
    -e "s| lib/libvendaria_update_console.a| $tmp/libvendaria_update_console.a|")
[[ -n $compile && -n $link ]] || { echo "no build commands for $unit in $build" >&2; exit 1; }

build_variant() { # NAME: compile the copy, put the object into a copy of its library, link
    (cd "$build" && eval "$compile")
    cp "$build/lib/libvendaria_update_console.a" "$tmp/"
    ar r "$tmp/libvendaria_update_console.a" "$tmp/HeadlessRun.cpp.o"
    (cd "$build" && eval "${link/ -o bin\/vendaria-update / -o $out/program-$1 }")
    strip -o "$out/program-$1-stripped" "$out/program-$1"
}
cp "$root/$unit" "$tmp/$unit"
build_variant old
sed -i 's/"another run is updating %1"/"another run is already updating %1"/' "$tmp/$unit"
cmp -s "$root/$unit" "$tmp/$unit" && { echo "the line to change is gone from $unit" >&2; exit 1; }
build_variant new
