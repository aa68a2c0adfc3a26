#!/usr/bin/env python3
"""Writes files.xml for a release folder of <path>.bz2 files whose plain files lie in a game-data folder.

usage: make_release.py DATA-FOLDER RELEASE-FOLDER
Every file below DATA-FOLDER gets an entry; its .bz2 must already be at the same place below RELEASE-FOLDER.
"""
import hashlib
import os
import struct
import sys

data, release = sys.argv[1], sys.argv[2]
lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<files>"]
stamp = struct.unpack("<Q", struct.pack("<d", 46000.5))[0]
for root, _, names in sorted(os.walk(data)):
    for name in sorted(names):
        path = os.path.join(root, name)
        rel = os.path.relpath(path, data).replace("/", "\\")
        digest = hashlib.md5()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        lines.append('<normal path="%s" size="%d" hash="%s" timestamp="%016x" />'
                     % (rel, os.path.getsize(path), digest.hexdigest(), stamp))
lines.append("</files>")
with open(os.path.join(release, "files.xml"), "w") as out:
    out.write("\n".join(lines) + "\n")
