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
# minitab_in_ole2.xls (a stream of one column of 600 values) and
# statistica_in_ole2.xls (statistica/v6.sta) are those streams wrapped in a
# compound file by testing::container of xls_builder.h.
def mstat():
    text = lambda t: t.encode().ljust(65, b' ')
    out = struct.pack('<HHH', 9, 2, 2) + text('4.00/EV') + text('Trial') + struct.pack('<hhh', 0, 0, 0)
    out += text('Yield') + struct.pack('<hhh', 4, 8, 2) + text('Site') + struct.pack('<hhh', -5, 5, 0)
    return out + b'*\x00\x00\x00\x80north*\x00\x00\x40\x82south'
open(os.path.join(here, 'mstat_plots.des'), 'wb').write(mstat())
