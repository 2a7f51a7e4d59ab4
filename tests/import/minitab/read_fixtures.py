"""Decodes the Minitab fixtures a second time, independently of the
reader, into the tables the tests compare with (NA for missing values,
texts quoted, a column per worksheet column that holds values, the
missing code 1.23456e30 as NA and values above 9.99999e307 as that
value).  Run: python3 read_fixtures.py"""
import struct, csv

def u32(b, at): return struct.unpack_from('<I', b, at)[0]
def i32(b, at): return struct.unpack_from('<i', b, at)[0]

def unbase100(b):
    if all(32 <= c <= 126 for c in b): return b.decode()
    s = ''
    for k in range(0, len(b), 4):
        v = u32(b, k)
        s += ''.join(chr(v // 100 ** (3 - j) % 100 + 32) for j in range(4))
    return s

def unpack11(b):
    s = b''
    for k in range(0, len(b), 8):
        s += struct.pack('<f', abs(struct.unpack_from('<d', b, k)[0]))
    return s.split(b'\0')[0].decode('latin-1')

def clamp(v): return min(v, 9.99999e307)

def old(path):
    b = open(path, 'rb').read()
    v11 = b[79] > ord('0') and b[79] < 0x80
    cols, at = [], 80
    while at + 4 <= len(b) and i32(b, at) == 3:
        number, n, storage = i32(b, at + 4), i32(b, at + 8), i32(b, at + 12)
        name = b[at + 16:at + 24]
        name = (name.decode() if v11 else unbase100(name)).rstrip(' ')
        data = b[at + 24:at + 24 + 4 * n]
        at += 24 + 4 * n
        if storage >= 0:
            vals = [struct.unpack_from('<d', data, 8 * k)[0] for k in range(n // 2)] if v11 else \
                   [struct.unpack_from('<f', data, 4 * k)[0] for k in range(n)]
            miss = 1.23456e30 if v11 else struct.unpack('<f', struct.pack('<f', 1.23456e30))[0]
            vals = [None if x == miss else clamp(x) for x in vals]
        else:
            B = ((-storage - 1) // 4 + 1) * 4 * (2 if v11 else 1)
            vals = [data[k:k + B] for k in range(0, len(data) - B + 1, B)]
            vals = [(unpack11(x) if v11 else x.decode()).rstrip(' ') for x in vals]
        if name.endswith('!'): name = name[:-1]
        if vals: cols.append((name or 'C%d' % number, vals))
    return cols

def stream(path):
    b = open(path, 'rb').read()
    cols, at, limit, count = [], 0, 256, 0
    while at < len(b) and count < limit:
        typ, total, head = i32(b, at), i32(b, at + 4), i32(b, at + 8)
        if typ == 5: limit = i32(b, at + head)
        if typ == 3:
            count += 1
            number, kind, n = i32(b, at + 12), i32(b, at + 16), i32(b, at + 24)
            l1 = i32(b, at + 60)
            name = b[at + 64:at + 64 + l1].decode().rstrip(' ')
            p, vals = at + head, []
            for _ in range(n):
                if kind == 1:
                    x = struct.unpack_from('<d', b, p)[0]; p += 8
                    vals.append(None if x == 1.23456e30 else clamp(x))
                else:
                    l = i32(b, p); vals.append(b[p + 4:p + 4 + l][:90].decode().rstrip(' ')); p += 4 + l
            if name.endswith('!'): name = name[:-1]
            if vals: cols.append((name.strip() or 'C%d' % number, vals))
        at += total
    return cols

def write(cols, path):
    rows = max(len(v) for _, v in cols)
    with open(path, 'w', newline='') as f:
        w = csv.writer(f, quoting=csv.QUOTE_NONE, escapechar='\\', lineterminator='\n')
        f.write(','.join(n for n, _ in cols) + '\n')
        for r in range(rows):
            cells = []
            for _, v in cols:
                x = v[r] if r < len(v) else (None if not isinstance(v[0], str) else '')
                cells.append('NA' if x is None else '"%s"' % x if isinstance(x, str) else repr(x))
            f.write(','.join(cells) + '\n')

write(old('old10.mtw'), 'old10.ref.csv')
write(old('old11.mtw'), 'old11.ref.csv')
write(stream('stream14.mtw'), 'stream14.ref.csv')
