"""Writes the seed corpus of the import fuzz target: native sheet files of
versions 0-3 in both byte orders (the field layout of the format), and the
first bytes of the other recognised kinds.  Run: python3 make_corpus.py"""
import struct, os

MAGIC = {1: 0x032D8703, 2: 0x032DAE14, 3: 0x033E5051}

def qsh(version, big):
    e = '>' if big else '<'
    out = bytearray()
    w = lambda v: out.extend(struct.pack(e + 'i', v))
    r = lambda v: out.extend(struct.pack(e + 'd', v))
    def t(s):
        s = s.encode('latin-1'); w(len(s)); out.extend(s)
    if version: w(MAGIC[version])
    w(1); w(3); w(3); r(-1e307)
    if version >= 2: w(0)
    if version == 3: w(0); w(2); w(0); w(0)
    def start(typ, n, name, fmt):
        w(typ); w(n); t(name)
        if version == 3: t('')
        if version >= 1: w(fmt); w(0)
        if version >= 2: w(0)
        if version == 3: w(1); w(0); t('')
    start(4, 3, 'yield', 1); w(-1)
    for v in (1.5, -1e307, 12.25): r(v)
    start(2, 3, 'block', 4); w(2); w(0); w(2)
    if version >= 2: w(2)
    w(11); t('North field'); t("O'Brien")
    for v in (1, 2, -1e307): r(v)
    start(3, 3, 'note', 4); w(8); t('caf\xe9'); t(''); t('say "hi"')
    return bytes(out)

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
for v in range(4):
    for big in (False, True):
        if v == 0 and big: continue
        open(os.path.join(here, 'qsh_v%d_%s.qsh' % (v, 'be' if big else 'le')), 'wb').write(qsh(v, big))
heads = {'ole2.xls': b'\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1', 'zip.xls': b'PK\x03\x04\x14\x00',
         'gzip.xls': b'\x1f\x8b\x08\x00', 'text.csv': b'a,b\n1,2\n', 'biff.xls': b'\x09\x00\x04\x00\x07\x05\x10\x00',
         # Date texts for the date reader (the target picks the code from the size).
         'date_ampm.txt': b'5-Mar-2004 12:30:00 pm', 'date_slash.txt': b'05/03/2004',
         'date_words.txt': b'Friday, 5 of March 2004 1:05 PM'}
for name, data in heads.items():
    open(os.path.join(here, name), 'wb').write(data)
# An MSTAT descriptor (record length 9, 2 records, a number and a 5-byte
# text); the fuzz target reads its bytes as the data file as well.  The
# other readers' seeds are copies of their test fixtures.
# A Paradox table is known by its name alone, and the target names an input
# "data.db" only when its size is a multiple of 3: paradox_table_sized.db is
# paradox/table.db with two zero bytes added (4098 bytes), so that the
# replay reaches the Paradox reader.
# minitab_in_ole2.xls (a stream of one column of 600 values) and
# statistica_in_ole2.xls (statistica/v6.sta) are those streams wrapped in a
# compound file by testing::container of xls_builder.h.
# xls_gnumeric8.xls and xls_gnumeric5.xls are copies of the Excel writer's
# fixtures of another program (xls_writer/), seeds for adding a sheet.
def mstat():
    text = lambda t: t.encode().ljust(65, b' ')
    out = struct.pack('<HHH', 9, 2, 2) + text('4.00/EV') + text('Trial') + struct.pack('<hhh', 0, 0, 0)
    out += text('Yield') + struct.pack('<hhh', 4, 8, 2) + text('Site') + struct.pack('<hhh', -5, 5, 0)
    return out + b'*\x00\x00\x00\x80north*\x00\x00\x40\x82south'
open(os.path.join(here, 'mstat_plots.des'), 'wb').write(mstat())
# Workbook files in both byte orders, record by record as the format lays
# them out: one book of two sheets, the first a vector sheet (a variate, a
# factor of 14 levels packed two to a byte with labels, a text, a
# description, a pointer, a restriction and a comment), the second a
# two-factor table.
def qwb(big):
    e = '>' if big else '<'
    out = bytearray(b'QWB\x01DBB\x00') + struct.pack(e + 'HH', 1, 1)
    def rec(typ, body):
        out.extend(struct.pack(e + 'hi', typ, len(body))); out.extend(body)
        return len(out) - len(body) - 6
    st = lambda s: bytes([len(s)]) + s.encode('latin-1')
    col = lambda typ, n, name: struct.pack(e + 'bi', typ, n) + st(name) + bytes([1, 8, 0, 1, 0, 0, 0])
    rec(1, struct.pack(e + 'ii', 2, 0))
    ptr = rec(3, struct.pack(e + 'ii', 0, 0)) + 6
    first = len(out)
    rec(16, struct.pack(e + 'Biid', 1, 3, 3, -1e307) + bytes(4) + st('Plots'))
    rec(18, struct.pack(e + 'iii', 0, 0, 0))
    rec(64, col(4, 3, 'yield')); rec(66, bytes([2]))
    rec(81, struct.pack(e + 'iddd', 3, 1.5, -1e307, 12.25))
    rec(114, struct.pack(e + 'dd', 1.5, 12.25)); rec(65, b'')
    rec(64, col(2, 3, 'block'))
    rec(96, struct.pack(e + 'iiB', 3, 14, 2) + bytes([0x2E, 0x0F]))
    rec(98, struct.pack(e + 'iB', 14, 6) + b''.join(st('L%d' % k) for k in range(1, 15))); rec(65, b'')
    rec(64, col(3, 3, 'note'))
    rec(82, struct.pack(e + 'iB', 3, 8) + st('caf\xe9') + st('') + st('say "hi"')); rec(113, st('remark')); rec(65, b'')
    text = b'Trial\x00second line'
    rec(24, struct.pack(e + 'ii', 2, len(text)) + text)
    rec(26, bytes([0]) + st('all') + struct.pack(e + 'i', 2) + st('yield') + st('note'))
    rec(34, st('') + struct.pack(e + 'i', 3) + bytes([0x02]))
    rec(128, b''); rec(130, struct.pack(e + 'iii', 0, 2, 1) + bytes(32) + struct.pack(e + 'ii', 1, 2) + b'*M'); rec(129, b'')
    rec(17, b'')
    second = len(out)
    rec(16, struct.pack(e + 'Biid', 5, 3, 2, -1e307) + bytes(4) + st('Sheet two'))
    rec(20, bytes([2, 0, 0])); rec(19, st('T') + bytes([3])); rec(21, bytes([1, 0]) + st('dose'))
    rec(64, col(2, 2, 'site')); rec(96, struct.pack(e + 'iiB', 2, 2, 0) + bytes([0x21])); rec(65, b'')
    for k, v in ((1, 0.5), (2, 5.0)):
        rec(64, col(8, 2, 'c%d' % k)); rec(119, struct.pack(e + 'd', v))
        rec(81, struct.pack(e + 'idd', 2, k, k + 2)); rec(65, b'')
    rec(17, b''); rec(2, b'')
    out[ptr:ptr + 8] = struct.pack(e + 'ii', first, second)
    return bytes(out)
for big in (False, True):
    open(os.path.join(here, 'qwb_%s.qwb' % ('be' if big else 'le')), 'wb').write(qwb(big))
table = open(os.path.join(os.path.dirname(here), 'paradox', 'table.db'), 'rb').read()
open(os.path.join(here, 'paradox_table_sized.db'), 'wb').write(table + b'\0\0')
