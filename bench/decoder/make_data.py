#!/usr/bin/env python3
"""Writes SIZE bytes of game-like data to PATH: a third incompressible, the rest text and tables."""
import array
import os
import random
import sys

path, size = sys.argv[1], int(sys.argv[2])
random.seed(14)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(3, 9)))
         for _ in range(2000)]
piece = 1 << 20
with open(path, 'wb') as out:
    written, part = 0, 0
    while written < size:
        if part % 3 == 0:  # packed textures and sounds
            chunk = os.urandom(piece)
        elif part % 3 == 1:  # scripts and string tables
            lines = []
            total = 0
            while total < piece:
                line = ' '.join(random.choice(words) for _ in range(random.randint(2, 12))) + \
                    ' = %d\n' % random.randint(0, 99999)
                lines.append(line)
                total += len(line)
            chunk = ''.join(lines).encode()[:piece]
        else:  # meshes and tables: slowly changing numbers with some noise
            base = random.randint(0, 1 << 20)
            values = array.array('I', (base + i * 3 + random.randint(0, 15) for i in range(piece // 4)))
            chunk = values.tobytes()
        chunk = chunk[:size - written]
        out.write(chunk)
        written += len(chunk)
        part += 1
