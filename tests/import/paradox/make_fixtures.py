"""Writes the Paradox fixture of the import tests field by field from the
table layout (header, field descriptors at 120, names at 203 + 6 F in the
short-names layout, data blocks of 1 KB with three words before their
records; numbers big-endian with the sign bit set for present values).
Run: python3 make_fixtures.py"""
import struct

def short(v): return struct.pack('>H', (v | 0x8000) if v >= 0 else (v & 0x7FFF))
def long_(v): return struct.pack('>I', (v | 0x80000000) if v >= 0 else (v & 0x7FFFFFFF))
def number(v):
    b = bytearray(struct.pack('>d', v))
    if v >= 0:
        b[0] |= 0x80
    else:
        b = bytearray(x ^ 0xFF for x in b)
    return bytes(b)
def date(day): return long_(day + 693594)

# Fields: Alpha 10, Short, Memo 11 (passed over), Number, Date, Long, Logical.
fields = [(1, 10, 'Name'), (3, 2, 'Plot'), (12, 11, 'Notes'), (6, 8, 'Yield'), (2, 4, 'Sown'), (4, 4, 'Count'), (9, 1, 'Ok')]
rows = [('alpha', 5, 2.5, 45000, 100000, 1), ('beta  ', -5, -0.125, 1, -7, 0), ('', None, None, None, None, None)]
def record(r):
    name, plot, y, d, n, ok = r
    out = name.encode().ljust(10, b'\0')
    out += short(plot) if plot is not None else b'\0\0'
    out += b'\0' * 11
    out += number(y) if y is not None else b'\0' * 8
    out += date(d) if d is not None else b'\0' * 4
    out += long_(n) if n is not None else b'\0' * 4
    out += bytes([0x80 + ok]) if ok is not None else b'\0'
    return out
S = sum(f[1] for f in fields)
F = len(fields)
names = b''.join(f[2].encode() + b'\0' for f in fields)
H = 2048
head = bytearray(H)
struct.pack_into('<HHBBIHHHH', head, 0, S, H, 2, 1, len(rows), 2, 2, 1, 2)
head[33] = F
struct.pack_into('<HH', head, 88, 262, 262)  # the short-names layout
head[57] = 0x0A
for i, (t, size, _) in enumerate(fields):
    head[120 + 2 * i] = t
    head[121 + 2 * i] = size
head[203 + 6 * F:203 + 6 * F + len(names)] = names
# Two blocks: the first holds two records, the second one.
def block(nxt, prev, recs):
    b = struct.pack('<HHh', nxt, prev, (len(recs) - 1) * S) + b''.join(recs)
    return b.ljust(1024, b'\0')
data = block(2, 0, [record(rows[0]), record(rows[1])]) + block(0, 1, [record(rows[2])])
open('table.db', 'wb').write(bytes(head) + data)
