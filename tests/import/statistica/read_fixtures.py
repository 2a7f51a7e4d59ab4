"""Decodes the Statistica fixtures a second time, independently of the
reader, into the tables the tests compare with: the case names first
(Case_ID), then one column per variable; a value equal to its missing
code, NaN or below -1e307 is NA, a value above 9.99999e307 that value;
labelled values show their label (blanks at the end removed down to one
character in versions 5-8, 40 characters at most in the newer format).
Run: python3 read_fixtures.py"""
import struct, math

def rule(x, m):
    if x == m or math.isnan(x) or x < -1e307: return None
    return min(x, 9.99999e307)

def sta5(path):
    b = open(path, 'rb').read()
    n, k, _, ver = struct.unpack_from('<4i', b, 8)
    at = {5: 34, 7: 38, 8: 40}[ver]
    words = lambda o, c: list(struct.unpack_from('<%dH' % c, b, o))
    fixed = sum(words(28, 3))
    extra = words(34, 3 if ver == 8 else 2) if ver >= 7 else []
    long_size = words(at, 1)[0]
    nine = words(at + 2, 9)
    case_len = words(46, 1)[0]
    label_size = words(44, 1)[0] if ver >= 7 else 0
    total = at + 100 + fixed + sum(extra) + long_size + sum(nine) - case_len
    data = (total + 511) // 512 * 512
    p = at + 100
    names = [b[p + 8 * j:p + 8 * j + 8].decode().rstrip(' ') for j in range(k)]
    p += 10 * k
    miss = struct.unpack_from('<%dd' % k, b, p); p += 8 * k
    counts = [0] * k
    if ver >= 7 and extra[0]:
        counts = list(struct.unpack_from('<%dH' % k, b, p)); p += extra[0]
        p += sum(extra[1:])
    longs = {}
    q = p
    while q < p + long_size:
        num, l = struct.unpack_from('<HB', b, q)
        if l and 0 < num <= k: longs[num - 1] = b[q + 3:q + 3 + l].decode()
        q += 3 + l
    p += long_size
    labels = [dict() for _ in range(k)]
    for j in range(k):
        for _ in range(counts[j]):
            v = struct.unpack_from('<f', b, p)[0]
            t = b[p + 4:p + 12].decode().rstrip(' ') or ' '
            labels[j].setdefault(v, t); p += 14
    cols = [('Case_ID', [])] + [(names[j] or 'C%d' % j, []) for j in range(k)]
    for r in range(n):
        rec = data + r * (case_len + 8 * k)
        cols[0][1].append(b[rec:rec + case_len].decode().rstrip(' '))
        for j in range(k):
            x = rule(struct.unpack_from('<d', b, rec + case_len + 8 * j)[0], miss[j])
            cols[j + 1][1].append(labels[j].get(x, x) if labels[j] and x is not None else x)
    return cols

def sta6(path):
    b = open(path, 'rb').read()
    k, n, case_len = struct.unpack_from('<3i', b, 171)
    p = 183
    p += 1 + b[p] + 2
    vars_ = []
    for j in range(k):
        p += 1
        name = b[p + 1:p + 1 + b[p]].decode(); p += 1 + b[p]
        p += 1 + b[p]
        typ, width = struct.unpack_from('<2i', b, p); p += 8 + 1 + 8
        nl = struct.unpack_from('<i', b, p)[0]; p += 4
        labels = {}
        for _ in range(nl):
            v = struct.unpack_from('<d', b, p)[0]; p += 8
            labels.setdefault(v, b[p + 1:p + 1 + b[p]].decode()[:40]); p += 1 + b[p]
            p += 1 + b[p]
        vars_.append((name or 'C%d' % (j + (1 if case_len else 0)), typ, width, labels))
    def field(at, typ, width):
        if typ == 1: return b[at:at + width].split(b'\0')[0].decode()[:90]
        fmt = {8: '<d', 4: '<i', 1: '<b'}[width]
        return float(struct.unpack_from(fmt, b, at)[0])
    def record(at):
        vals, q = [b[at:at + case_len].decode().rstrip(' ')], at + case_len
        for name, typ, width, _ in vars_:
            vals.append(field(q, typ, width)); q += width
        return vals
    size = case_len + sum(v[2] for v in vars_)
    miss = record(p)
    cols = [('Case_ID', [])] + [(v[0], []) for v in vars_]
    for r in range(n):
        vals = record(p + size * (r + 1))
        cols[0][1].append(vals[0])
        for j, (name, typ, width, labels) in enumerate(vars_):
            x = vals[j + 1] if typ == 1 else rule(vals[j + 1], miss[j + 1])
            cols[j + 1][1].append(labels.get(x, x) if labels and x is not None else x)
    return cols

def write(cols, path):
    with open(path, 'w') as f:
        f.write(','.join(n for n, _ in cols) + '\n')
        for r in range(len(cols[0][1])):
            f.write(','.join('NA' if v[r] is None else '"%s"' % v[r] if isinstance(v[r], str) else repr(v[r])
                             for _, v in cols) + '\n')

write(sta5('v5.sta'), 'v5.ref.csv')
write(sta5('v8.sta'), 'v8.ref.csv')
write(sta6('v6.sta'), 'v6.ref.csv')
