"""Writes the Minitab fixtures of the import tests from the worksheet
layouts: an old worksheet of version 10 (singles, base-100 packed name,
plain texts), one of version 11 (doubles, texts packed four characters to
a double) and a stream of version 14 (records with a 12-byte header).
read_fixtures.py decodes them a second time into the .ref.csv tables.
Run: python3 make_fixtures.py"""
import struct

MISS = 1.23456e30
i32 = lambda *v: struct.pack('<%di' % len(v), *v)

def base100(name):
    """Four characters per word, base-100 digits less 32, the first the most significant."""
    out = b''
    for k in range(0, 8, 4):
        v = 0
        for ch in name[k:k + 4]:
            v = v * 100 + (ord(ch) - 32)
        out += struct.pack('<I', v)
    return out

def packed11(text, nbytes):
    """Four characters per double: their bits as a single, widened."""
    text = text.ljust(nbytes // 2)
    out = b''
    for k in range(0, len(text), 4):
        f = struct.unpack('<f', text[k:k + 4].encode('latin-1'))[0]
        out += struct.pack('<d', f)
    return out

def old(version):
    head = b'WORKSHEET'.ljust(79, b' ') + (b'0' if version == 10 else b'1')
    recs = b''
    def column(number, name, storage, data):
        assert len(data) % 4 == 0
        return i32(3, number, len(data) // 4, storage) + name + data
    num = (lambda vs: b''.join(struct.pack('<f', v) for v in vs)) if version == 10 else \
          (lambda vs: b''.join(struct.pack('<d', v) for v in vs))
    nm = (lambda s: base100(s.ljust(8))) if version == 10 else (lambda s: s.ljust(8).encode())
    recs += column(1, nm('Yield'), 0, num([2.5, MISS, -0.125, 1e308 if version == 11 else 7.0]))
    recs += column(2, b'Ok      ', 0, num([1, 2]))
    width = 6
    B = ((width - 1) // 4 + 1) * 4 * (1 if version == 10 else 2)
    def texts(vs):
        if version == 10:
            return b''.join(v.encode().ljust(B) for v in vs)
        return b''.join(packed11(v, B) for v in vs)
    recs += column(3, b'Site!   ', -width, texts(['north', 'south', 'north', 'east']))
    recs += column(7, b'        ', 0, num([3, 4, 5]))
    recs += column(8, b'Empty   ', 0, b'')
    return head + recs + i32(9)

def record(typ, header, data):
    return i32(typ, 12 + len(header) + len(data), 12 + len(header)) + header + data

def stream():
    out = record(1, b'', i32(0) + b'MTB14   WIN' + b'\0' * 5)
    out += record(5, b'', i32(4, 0))
    titles = b''.join(i32(len(t)) + t for t in (b'Variety trial', b'', b'Harvest 2004'))
    out += record(6, b'', titles)
    def col(number, kind, name, desc, values):
        h = i32(number, kind, 0, len(values)) + b'\0' * 32 + i32(len(name)) + name + i32(len(desc)) + desc
        if kind == 1:
            data = b''.join(struct.pack('<d', v) for v in values)
        else:
            data = b''.join(i32(len(v)) + v for v in values)
        return record(3, h, data)
    out += col(1, 1, b'Yield', b'Grain yield in t/ha', [4.5, MISS, 1e308])
    out += col(2, 2, b'Variety!', b'', [b'Alpha', b'beta  ', b'Alpha'])
    out += col(3, 2, b'Note', b'', [b'x' * 120, b'after'])
    out += col(4, 1, b' ', b'', [1.0])
    # A fifth column record after the count of four: never read.
    out += col(5, 1, b'Later', b'', [9.0, 9.0, 9.0, 9.0])
    return out

open('old10.mtw', 'wb').write(old(10))
open('old11.mtw', 'wb').write(old(11))
open('stream14.mtw', 'wb').write(stream())
