#!/usr/bin/env python3
"""Writes the benchmark data below the given folder, once: parse/, full/, quick/ (each with files.xml)."""
import hashlib
import os
import random
import struct
import sys

root = sys.argv[1]
rng = random.Random(1)


def ts(value):
    return struct.pack('>d', value).hex()


def entry(element, path, size, digest, stamp=None, once=False):
    line = f'<{element} path="{path}" size="{size}" hash="{digest}"'
    if stamp is not None:
        line += f' timestamp="{ts(stamp)}"'
    return line + (' once="once" />' if once else ' />')


def write_manifest(folder, lines):
    with open(os.path.join(folder, 'files.xml'), 'w', encoding='utf-8') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<files>\n')
        f.write('\n'.join(lines))
        f.write('\n</files>\n')


def parse_data():
    folder = os.path.join(root, 'parse')
    if os.path.exists(os.path.join(folder, 'files.xml')):
        return
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i in range(100000):
        element = 'critical' if i % 50 == 0 else 'normal'
        digest = '%032x' % rng.getrandbits(128)
        lines.append(entry(element, f'Data\\Pack{i % 97:02d}\\Model_{i:06d}.dat', rng.randrange(1, 1 << 24),
                           digest, 1.7e9 + i, once=(i % 333 == 0)))
    write_manifest(folder, lines)


def full_data():
    folder = os.path.join(root, 'full')
    if os.path.exists(os.path.join(folder, 'files.xml')):
        return
    lines = []
    size = 512 * 1024  # 2,000 x 512 KiB = 1.05 GB
    for i in range(2000):
        d = os.path.join(folder, 'Data', f'{i % 20:02d}')
        os.makedirs(d, exist_ok=True)
        content = rng.randbytes(size)
        with open(os.path.join(d, f'f{i:04d}.bin'), 'wb') as f:
            f.write(content)
        lines.append(entry('normal', f'Data\\{i % 20:02d}\\f{i:04d}.bin', size, hashlib.md5(content).hexdigest(), 1.0))
    write_manifest(folder, lines)


def quick_data():
    folder = os.path.join(root, 'quick')
    if os.path.exists(os.path.join(folder, 'files.xml')):
        return
    lines = []
    for i in range(100000):
        d = os.path.join(folder, 'Data', f'{i % 100:02d}')
        if i < 100:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f'f{i:06d}'), 'wb') as f:
            f.write(b'x')
        lines.append(entry('normal', f'Data\\{i % 100:02d}\\f{i:06d}', 1, '%032x' % i, 0.5))
    write_manifest(folder, lines)


parse_data()
full_data()
quick_data()
