"""A second reading of an Instat worksheet, written from the layout apart
from the library's reader: prints the table the reader should build as
CSV (heading line, then rows; NA for a missing cell, labels quoted).
Missing codes in use: code 1 makes a value missing, codes 2 and 3 keep it;
values below -1e35 are missing.  Run: python3 decode.py FILE > FILE.ref.csv"""
import struct, sys

data = open(sys.argv[1], 'rb').read()

def num(at):
    b = data[at:at + 5]
    if b[4] == 0:
        return struct.unpack('<i', b[:4])[0]
    m = (b[3] | 0x80) / 256 + b[2] / 65536 + b[1] / 2**24 + b[0] / 2**32
    x = m * 2.0 ** (b[4] - 127)
    return -x if b[3] & 0x80 else x

head = [int(num(115 + 5 * i)) for i in range(14)]
codes = [num(185 + 5 * i) for i in range(3)][:head[13]]
dirs = [[int(num(200 + 30 * k + 5 * i)) for i in range(6)] for k in range(5)]
pos = 350
def text():
    global pos
    end = data.index(b'\r', pos)
    t = data[pos:end]; pos = end + 1
    return t
texts = [text() for _ in range(25)]
pa, pb, lengths = text(), text(), text()
names = b''.join(text() for _ in range(head[7] + 1))
count, stride, offset, step = dirs[3][0], dirs[3][1], dirs[3][2], dirs[3][3]
Ls, M, oL = dirs[1][0], dirs[1][1], dirs[1][2]
cols = []
for n in range(1, count + 1):
    length = (texts[15][2 * n - 2] - 32) * 224 + texts[15][2 * n - 1] - 32
    if length <= 0: continue
    values = [num(offset + step * (n - 1) + 5 * j) for j in range(length)]
    d = lengths[n - 1] - 32
    end = names.index(bytes([128 + n]))
    name = names[end - d:end].decode('latin-1').rstrip()
    factor = texts[17][n - 1] == ord('F')
    labels = None
    i = pa.find(bytes([3, n + 32]))
    if factor and i >= 0 and pb[i] == 1:
        s = pb[i + 1] - 32
        nlab = texts[5][s - 1] - 32
        top = max(int(v) for v in values)
        if nlab >= top:
            labels = [data[oL + ((s - 1) * M + j) * 9:oL + ((s - 1) * M + j) * 9 + 8].decode('latin-1').rstrip() or ' '
                      for j in range(top)]
    cols.append((name, values, labels))
nrows = max(len(v) for _, v, _ in cols)
print(','.join(n for n, _, _ in cols))
for r in range(nrows):
    cells = []
    for name, values, labels in cols:
        v = values[r] if r < len(values) else None
        if v is not None and v in codes[:1]: v = None
        if v is not None and v < -1e35: v = None
        if v is None: cells.append('NA')
        elif labels: cells.append('"%s"' % labels[int(v) - 1])
        else: cells.append(repr(float(v)) if not isinstance(v, int) else str(v))
    print(','.join(cells))
