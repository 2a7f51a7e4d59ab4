"""Writes the Lotus WK1 fixtures of the import tests record by record from
the file layout (a 2-byte type, a 2-byte body length, the body; all
little-endian) and reads each back with gnumeric's ssconvert into
<name>.ssconvert.csv, the second reading the tests compare with.
Run: python3 make_fixtures.py"""
import struct, subprocess

def rec(kind, body):
    return struct.pack('<HH', kind, len(body)) + body

def integer(c, r, v): return rec(13, struct.pack('<BHHh', 0xFF, c, r, v))
def number(c, r, v): return rec(14, struct.pack('<BHHd', 0xFF, c, r, v))
def label(c, r, text, prefix="'"): return rec(15, struct.pack('<BHH', 0xFF, c, r) + prefix.encode() + text.encode('latin-1') + b'\0')
def formula(c, r, v):
    # The stored value, then the formula's byte code: here "@PI" and its end.
    code = b'\x38\x03'
    return rec(16, struct.pack('<BHHdH', 0xFF, c, r, v, len(code)) + code)

def wk1(cells, first=(0, 0), last=(10, 20)):
    out = rec(0, struct.pack('<H', 0x406))
    out += rec(6, struct.pack('<HHHH', first[0], first[1], last[0], last[1]))
    out += rec(8, struct.pack('<BB', 0, 9))  # a column width record, skipped by the reader
    for c in cells:
        out += c
    return out + rec(1, b'')

# The used area starts at B3 and the RANGE record at B2.
trial = [label(1, 2, 'Plot'), label(2, 2, 'Yield#'), label(3, 2, 'Trt!', '^'), label(4, 2, 'Note'),
         integer(1, 3, 1), number(2, 3, 4.25), label(3, 3, 'a'), label(4, 3, 'first plot'),
         integer(1, 4, 2), label(2, 4, '12,5'), label(3, 4, 'b'), label(4, 4, 'second  '),
         integer(1, 5, -5), label(2, 5, '*'), label(3, 5, '*'),
         integer(1, 6, 4), formula(2, 6, 3.141592653589793), label(3, 6, 'a', '"'), number(4, 6, 7.5)]
open('trial.wk1', 'wb').write(wk1(trial, first=(1, 1), last=(6, 9)))
# No names row: the first used row holds a number.
plain = [number(0, 0, 1.5), label(1, 0, 'x'), number(0, 1, -2.0), label(1, 1, 'y'), number(0, 2, 1e300), number(1, 2, 3)]
open('plain.wk1', 'wb').write(wk1(plain))
for name in ('trial', 'plain'):
    subprocess.run(['ssconvert', '-T', 'Gnumeric_stf:stf_csv', name + '.wk1', name + '.ssconvert.csv'], check=True,
                   stderr=subprocess.DEVNULL)
