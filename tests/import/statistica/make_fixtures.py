"""Writes the Statistica fixtures of the import tests from the file
layouts: v5.sta and v8.sta in the single-file format (versions 5 and 8;
case names, missing codes, long names, value labels in version 8) and
v6.sta in the newer format (case names, double, int32, byte and text
variables, labels, a one-byte missing code 200).  read_fixtures.py
decodes them a second time into the .ref.csv tables.
Run: python3 make_fixtures.py"""
import struct

W = lambda *v: struct.pack('<%dH' % len(v), *v)
I = lambda *v: struct.pack('<%di' % len(v), *v)
D = lambda *v: struct.pack('<%dd' % len(v), *v)
NAN = float('nan')

def sta5(version):
    names = [b'Yield', b'Block', b'']
    miss = [-9999.0, -9999.0, -9999.0]
    cases = [(b'plot one', [2.5, 1, 7]), (b'plot two  ', [-9999.0, 2, NAN]), (b'p3', [1e308, 1, -2e307])]
    case_len = 10
    longs = b''.join(W(n) + bytes([len(t)]) + t for n, t in ((1, b'Grain yield'), (9, b'no such variable'), (2, b'')))
    counts = W(0, 2, 0) if version == 8 else b''
    labels = (struct.pack('<f', 1.0) + b'   A    ' + b'\0\0' + struct.pack('<f', 2.0) + b'        ' + b'\0\0'
              if version == 8 else b'')
    fixed = (18 * len(names), 0, 0)  # names, words and missing codes
    if version == 5:
        sizes = W(*fixed) + W(len(longs))
    else:
        sizes = W(*fixed) + W(len(counts), 12, 4, len(longs))
    nine = [0] * 9
    base = {5: 36, 7: 40, 8: 42}[version]
    nine[(46 - base) // 2] = case_len
    if version >= 7: nine[(44 - base) // 2] = len(labels)
    nine[(48 - base) // 2] = 100  # a block size with no other role
    text = b'Variety trial 2004'
    head = b'CSS ' + b'\0\0' + b'\xff\xff' + I(len(cases), len(names), 0, version) + W(0, len(text)) + sizes + W(*nine)
    head += text.ljust(80, b'\0')
    table_base = {5: 134, 7: 138, 8: 140}[version]
    assert len(head) == table_base
    tables = b''.join(n.ljust(8, b' ') for n in names) + W(0, 0, 0) + D(*miss)
    if version == 8:
        tables += counts + b'\0' * 12 + b'\0' * 4
    tables += longs + labels
    total = table_base + sum(fixed) + (len(counts) + 12 + 4 if version == 8 else 0) + len(longs) + len(labels) + 100
    offset = (total + 511) // 512 * 512
    out = head + tables
    out = out.ljust(offset, b'\0')
    for name, vals in cases:
        out += name.ljust(case_len, b' ') + D(*vals)
    return out

def sta6():
    def text(t): return bytes([len(t)]) + t
    head = bytearray(171)
    head[0] = 0
    head[1:13] = I(4, 1, 3)
    out = bytes(head) + I(4, 3, 6) + text(b'Field book') + b'\0\0'
    def var(name, long, typ, width, labels=()):
        d = b'\x01' + text(name) + text(long) + I(typ, width) + b'\0' + D(0.0) + I(len(labels))
        for v, t in labels:
            d += D(v) + text(t) + text(b'skip')
        return d
    out += var(b'Yield', b'Grain yield t/ha', 0, 8)
    out += var(b'Count', b'', 2, 4)
    out += var(b'Score', b'', 3, 1, [(1, b'low'), (2, b'high' * 12)])
    out += var(b'', b'', 1, 100)
    widths = [8, 4, 1, 100]
    def rec(case, y, c, s, t):
        return case.ljust(6, b' ') + D(y) + I(c) + struct.pack('<B', s) + t.ljust(100, b'\0')
    out += rec(b'', -1.0, -1, 200, b'')  # the missing codes
    out += rec(b'p1', 4.5, 10, 1, b'first')
    out += rec(b'p2', -1.0, -7, 200, b'x' * 100)
    out += rec(b'p3', 1e308, -1, 2, b'')
    return out

open('v5.sta', 'wb').write(sta5(5))
open('v8.sta', 'wb').write(sta5(8))
open('v6.sta', 'wb').write(sta6())
