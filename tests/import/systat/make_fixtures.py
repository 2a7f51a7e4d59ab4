"""Writes the Systat fixtures of the import tests field by field from the
file layout (no installed program writes Systat files): a marker byte 4B,
then records framed by a length byte before and after; records longer
than 128 bytes are split into 128-byte blocks marked 0x81 (129) and a
last block of the rest.  make_reference.R reads them back with R's
read.systat as the second reading; the header fields that it needs and
this reader passes over (comment lines closed by one starting "$", the
rectangular-file and precision words, the end mark 0x82) are written as
it expects them.  Run: python3 make_fixtures.py"""
import struct

def record(data):
    out = bytearray()
    while len(data) > 128:
        out += bytes([129]) + data[:128] + bytes([129])
        data = data[128:]
    return out + bytes([len(data)]) + data + bytes([len(data)])

def systat(names, rows, double, comments=(), label_block=None):
    out = bytearray([0x4B]) + record(struct.pack('<hhh', 30, 0, 0))
    texts = list(comments)
    if label_block is not None:
        texts = [label_block[i:i + 72].ljust(72, b'\0') for i in range(0, len(label_block), 72)] + texts
    # The comment lines end with one that starts with "$" (as R's read.systat expects).
    for c in texts + [b'$']:
        out += record(c.ljust(72, b' ') if not c.startswith(b'\0\0\0\0') else c)
    # Variable count, then 1 (a rectangular file) and 1 or 2 (single or
    # double precision): our reader goes by the first data record's length.
    out += record(struct.pack('<hhh', len(names), 1, 2 if double else 1))
    for n in names:
        # A string variable's "$" stands in column 9.
        n = n[:-1].ljust(8) + '$' if n.endswith('$') else n
        out += record(n.encode('latin-1').ljust(12, b' '))
    numeric = [i for i, n in enumerate(names) if '$' not in n]
    strings = [i for i, n in enumerate(names) if '$' in n]
    for r in rows:
        data = bytearray()
        for i in numeric:
            data += struct.pack('<d' if double else '<f', r[i])
        for i in strings:
            data += r[i].encode('latin-1').ljust(12, b' ')[:12]
        out += record(bytes(data))
    return bytes(out) + b'\x82'  # the end mark

MISSING = -1e36
names = ['PLOT', 'CITY$', 'YIELD', 'WEIGHT']
rows = [(1, 'Oslo', 2.5, 10.0), (2, 'Bergen  ', MISSING, -0.75), (3, '', 1e30, 0.0)]
open('single.syd', 'wb').write(systat(names, rows, False, comments=[b'A comment line']))
# Variable labels in a property block: kind 4, length, column, text.
def prop(kind, column, text):
    return struct.pack('<iii', kind, len(text) + 4, column) + text
props = prop(4, 2, b'Town of the trial site') + prop(7, 1, b'xx') + prop(4, 3, b'Y' * 50)
block = struct.pack('<ii', 0, len(props) + 8) + props
open('double.syd', 'wb').write(systat(names, rows + [(4, 'Tromso', 1e308, 5.0)], True, label_block=block))
# Wide records: 20 doubles and 3 strings, 196 bytes in two blocks.
wide = ['X%d' % i for i in range(20)] + ['A$', 'B$', 'C$']
wrows = [tuple(float(r * 100 + i) for i in range(20)) + ('r%d' % r, 'b', 'longer text!') for r in range(3)]
open('wide.syd', 'wb').write(systat(wide, wrows, True))
