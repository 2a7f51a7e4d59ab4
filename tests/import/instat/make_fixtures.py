"""Builds the Instat worksheet fixtures byte by byte from the worksheet
layout: 5-byte numbers (integer form when the fifth byte is 0, else the
real form with exponent bias 127 and the sign in the top bit of the
fourth byte), CR-ended texts, the five object directories and the areas
they point to.  Run: python3 make_fixtures.py"""
import math, os

def num(x):
    if x == int(x) and -2**31 < x < 2**31 - 1:
        return int(x).to_bytes(4, 'little', signed=True) + b'\0'
    f, n = abs(x), 0
    while f >= 1: f /= 2; n += 1
    while f < 0.5: f *= 2; n -= 1
    m = int(f * 2**32)
    b = bytearray(m.to_bytes(4, 'little'))
    if x >= 0: b[3] &= 0x7F
    return bytes(b) + bytes([127 + n])

def text_len(kind, j, count):
    if kind <= 3: return 1 if j == 4 or (kind == 3 and j == 3) else count + 1
    if kind == 4: return 2 * count + 1 if j == 1 else count + 1
    return 2 if j <= 2 else (count + 2 if j <= 4 else 1)

def worksheet(title, columns, sets, strings, constants, slots, stride, codes, ncodes):
    """columns: (name, kind 'V'/'F', values, label set number or 0)."""
    out = bytearray(b'\x40\x0d\xc1\x02\x67\x0c\x70\x00\x70\x01\x70')
    out += title.encode('latin-1') + b'\r'
    out += b' ' * (112 - len(out)) + b'\x03\x00\x00'
    Ls, M = len(sets) + 5, max([12] + [len(s) for s in sets])
    counts = [10, Ls, 10, slots, 0]
    texts = {(k, j): bytearray(b' ' * (text_len(k, j, counts[k - 1]) - 1)) for k in range(1, 6) for j in range(1, 6)}
    for i, s in enumerate(strings):
        if s: texts[(1, 1)][i] = ord('x')
    for i, s in enumerate(sets):
        texts[(2, 1)][i] = len(s) + 32
        texts[(2, 3)][i] = ord('L')
    for n, (name, kind, values, lset) in enumerate(columns):
        texts[(4, 1)][2 * n] = len(values) // 224 + 32
        texts[(4, 1)][2 * n + 1] = len(values) % 224 + 32
        texts[(4, 3)][n] = ord(kind)
    pa, pb = bytearray(b' ' * 250), bytearray(b' ' * 250)
    for n, (name, kind, values, lset) in enumerate(columns):
        if lset:
            pa[2 * (lset - 1)] = 3; pa[2 * (lset - 1) + 1] = n + 33
            pb[2 * (lset - 1)] = 1; pb[2 * (lset - 1) + 1] = lset + 32
    lengths = bytearray(b' ' * slots)
    line = bytearray(b'\x80')
    for n, (name, kind, values, lset) in enumerate(columns):
        lengths[n] = len(name) + 32
        line += name.encode('latin-1') + bytes([129 + n])
    names = bytes(line.ljust(255, b' ')) + b'\r' + (b'\x80'.ljust(255, b' ') + b'\r') * 3
    tbytes = sum(len(t) + 1 for t in texts.values())
    oS = 350 + tbytes + 251 + 251 + (slots + 1) + 1024
    oL = oS + 810
    oK = oL + 9 * Ls * M
    oX = oK + 50
    head = [2, 0, 0, 1, 0, 250, Ls + 1, 3, 255, 1, slots * stride, len(title), 8, ncodes]
    dirs = [[10, 80, oS, 81, 81, 0], [Ls, M, oL, 9 * M, 9, Ls], [10, 1, oK, 5, 5, len(constants)],
            [slots, stride, oX, 5 * stride, 5, len(columns)], [0, stride, oX + 5 * slots * stride, 5 * stride, 5, 0]]
    for v in head + codes: out += num(v)
    for d in dirs:
        for v in d: out += num(v)
    assert len(out) == 350
    for k in range(1, 6):
        for j in range(1, 6): out += texts[(k, j)] + b'\r'
    out += pa + b'\r' + pb + b'\r' + lengths + b'\r' + names
    assert len(out) == oS, (len(out), oS)
    for i in range(10):
        s = strings[i] if i < len(strings) else ''
        out += s.encode('latin-1').ljust(80, b' ') + b'\r'
    area = bytearray()
    for s in range(Ls):
        for j in range(M):
            lab = sets[s][j] if s < len(sets) and j < len(sets[s]) else ''
            area += lab.encode('latin-1').ljust(8, b' ') + b'\r'
    out += area
    for i in range(10): out += num(constants[i] if i < len(constants) else codes[0])
    for n in range(slots):
        values = columns[n][2] if n < len(columns) else []
        for v in values: out += num(v)
        out += b' ' * (5 * (stride - len(values)))
    return bytes(out)

here = os.path.dirname(os.path.abspath(__file__))
trial = worksheet('Trial of oats 1998', [
    ('yield', 'V', [1.5, -256, 0.75, 10.5, -9999, -1000], 0),
    ('block', 'F', [1, 2, 3, 1, 2, 3], 1),
    ('dose', 'F', [1, 2, 2, 4], 2),
    ('rate', 'V', [2147483647, 0.001, -0.75, 5e30, -8888], 0),
], [['North', 'South', 'East'], ['low', 'high']], ['hello'], [3.5, 7], slots=30, stride=6,
    codes=[-9999, -8888, -7777], ncodes=2)
open(os.path.join(here, 'trial.wks'), 'wb').write(trial)
