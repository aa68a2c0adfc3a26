#!/usr/bin/env bash
# The data of the delta benchmark, made once in WORK (run-peers.sh calls it): a game-like archive and its edited
# versions, each a file WORK/data/CASE.pak, and a chain of releases WORK/data/chain-0.pak .. chain-5.pak.
#   base         the archive: entries of text tables (compress ~4x), packed numbers (~2x) and blobs that
#                do not compress (packed textures, sounds), each behind a small header
#   same         no change
#   append       2 % new entries at the end
#   insert       1 MB of new entries in the middle (every byte after it shifted)
#   overwrite-1 / -5 / -10   that share of the archive overwritten in one region (new entries)
#   scattered    100 small edits (4-200 bytes) spread over the whole file
#   moved        a block of 1/32 of the archive cut out and put back elsewhere
#   chain-0..5   chain-0 is the base; each next release a few edits on the one before
#                (two regions of 0.5 % overwritten, 256 KB inserted, 20 small edits)
# Everything is deterministic from SEED.
# usage: [SIZE_MB=256] [SEED=25] bench/delta/make_data.sh WORK
set -euo pipefail
work=${1:?usage: make_data.sh WORK}
size_mb=${SIZE_MB:-256}
seed=${SEED:-25}
mkdir -p "$work/data"
stamp="$work/data/made"
if [[ -f $stamp && $(cat "$stamp") == "$size_mb $seed" ]]; then
    exit 0
fi
rm -f "$stamp" "$work"/data/*.pak
python3 - "$work/data" "$size_mb" "$seed" <<'PY'
import os, random, struct, sys

out, size_mb, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = size_mb << 20
# Packed numbers: most bytes small, as in vertex or animation tables.
skew = bytes(min(255, int(random.Random(seed).expovariate(0.08))) for _ in range(256))


def entries(rng, n):
    """n bytes of archive entries: a header (magic, kind, name, length), then the body."""
    words = ["%s%d" % (rng.choice(["sword", "shield", "potion", "npc", "quest", "map", "gold", "hp", "mp",
                                   "guild", "skill", "drop", "rate", "zone", "item", "mob"]), rng.randrange(9999))
             for _ in range(3000)]
    parts, have = [], 0
    while have < n:
        length = min(int(rng.lognormvariate(11.5, 1.2)) + 512, 4 << 20)  # ~100 KB median, up to 4 MB
        kind = rng.choices("tbr", weights=(45, 15, 40))[0]
        if kind == "t":
            rows = []
            got = 0
            while got < length:
                row = ";".join(rng.choices(words, k=8)) + "\n"
                rows.append(row)
                got += len(row)
            body = "".join(rows).encode()[:length]
        elif kind == "b":
            body = rng.randbytes(length).translate(skew)
        else:
            body = rng.randbytes(length)
        name = ("%s/%08x" % ({"t": "tables", "b": "meshes", "r": "textures"}[kind], rng.getrandbits(32))).encode()
        parts.append(b"VPAK" + kind.encode() + struct.pack("<BI", len(name), len(body)) + name + body)
        have += len(parts[-1])
    return b"".join(parts)[:n]


def small_edits(rng, data, count):
    for _ in range(count):
        at = rng.randrange(len(data) - 256)
        length = rng.randrange(4, 200)
        data[at:at + length] = rng.randbytes(length)


def write(name, data):
    with open(os.path.join(out, name + ".pak"), "wb") as f:
        f.write(data)


base = bytearray(entries(random.Random(seed), size))
write("base", base)
write("same", base)
rng = random.Random(seed + 1)
write("append", base + entries(rng, size // 50))
mid = size // 2
write("insert", base[:mid] + entries(rng, 1 << 20) + base[mid:])
for share in (1, 5, 10):
    edited = bytearray(base)
    at = size * 3 // 10
    edited[at:at + size * share // 100] = entries(rng, size * share // 100)
    write("overwrite-%d" % share, edited)
edited = bytearray(base)
small_edits(rng, edited, 100)
write("scattered", edited)
block, start, to = size // 32, size // 5, size * 7 // 10
cut = base[start:start + block]
rest = base[:start] + base[start + block:]
write("moved", rest[:to] + cut + rest[to:])

release = bytearray(base)
write("chain-0", release)
for k in range(1, 6):
    rng = random.Random(seed * 100 + k)
    for _ in range(2):
        at = rng.randrange(len(release) - size // 200)
        release[at:at + size // 200] = entries(rng, size // 200)
    at = rng.randrange(len(release))
    release[at:at] = entries(rng, 256 << 10)
    small_edits(rng, release, 20)
    write("chain-%d" % k, release)
PY
echo "$size_mb $seed" > "$stamp"
