"""Writes a big-endian copy of a little-endian Stata file of version 108,
110 or 113 (every 2-, 4- and 8-byte number reversed, the byte-order byte
set to 1), field by field as the format lays them out.
Run: python3 byteswap.py foreign_v8.dta foreign_v8_be.dta"""
import struct, sys

src = bytearray(open(sys.argv[1], 'rb').read())
out = bytearray(src)
version = src[0]
assert version in (108, 110, 113) and src[1] == 2
out[1] = 1
w = 8 if version <= 108 else 32

def swap(at, n):
    out[at:at + n] = src[at:at + n][::-1]

k = struct.unpack_from('<h', src, 4)[0]
nobs = struct.unpack_from('<i', src, 6)[0]
swap(4, 2); swap(6, 4)
p = 109
types = src[p:p + k]; p += k
p += k * (w + 1)
for i in range(k + 1):
    swap(p, 2); p += 2
p += k * 12 + k * (w + 1) + k * 81
while True:
    p += 1
    if version <= 108:
        n = struct.unpack_from('<h', src, p)[0]; swap(p, 2); p += 2
    else:
        n = struct.unpack_from('<i', src, p)[0]; swap(p, 4); p += 4
    if n <= 0:
        break
    p += n
old = version < 113
def width(t):
    if old:
        return {98: 1, 105: 2, 108: 4, 102: 4, 100: 8}.get(t, t - 127)
    return {251: 1, 252: 2, 253: 4, 254: 4, 255: 8}.get(t, t)
for r in range(nobs):
    for t in types:
        n = width(t)
        is_text = (t >= 128) if old else (t <= 250)
        if not is_text and n > 1:
            swap(p, n)
        p += n
while p < len(src):
    length = struct.unpack_from('<i', src, p)[0]; swap(p, 4); p += 4
    if length == 0:
        break
    p += w + 1 + 3
    n = struct.unpack_from('<i', src, p)[0]; swap(p, 4); p += 4
    text = struct.unpack_from('<i', src, p)[0]; swap(p, 4); p += 4
    for i in range(2 * n):
        swap(p, 4); p += 4
    p += text
open(sys.argv[2], 'wb').write(out)
