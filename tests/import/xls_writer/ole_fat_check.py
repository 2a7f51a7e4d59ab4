"""Checks the sector tables of a compound file from its raw bytes, apart
from the library, and prints one line: "fat F difat D" and "ok", or what is
wrong.  The FAT's own sectors must be listed in the header and along the
DIFAT chain (ENDOFCHAIN at its end, unused entries FREESECT), each marked
FATSECT in the FAT, each DIFAT sector marked DIFSECT; the FAT must cover
every sector of the file; no sector may belong to two chains or to a chain
and the tables; and python3-olefile must read every stream.
Run: /usr/bin/python3 ole_fat_check.py FILE"""
import struct
import sys
import olefile

FREE, END, FATSECT, DIFSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
data = open(sys.argv[1], 'rb').read()
size = 1 << struct.unpack_from('<H', data, 0x1E)[0]
per = size // 4
nfat = struct.unpack_from('<I', data, 0x2C)[0]
first_dif, ndif = struct.unpack_from('<II', data, 0x44)


def words(s):
    return struct.unpack_from('<%dI' % per, data, (s + 1) * size)


problems = []
listed = list(struct.unpack_from('<109I', data, 0x4C))
difat = []
d = first_dif
while d not in (END, FREE) and len(difat) <= ndif:
    difat.append(d)
    w = words(d)
    listed += w[:-1]
    d = w[-1]
if len(difat) != ndif:
    problems.append('DIFAT chain of %d sectors, header says %d' % (len(difat), ndif))
fats = listed[:nfat]
if len(fats) < nfat or FREE in fats:
    problems.append('FAT sectors missing from the list')
if any(x != FREE for x in listed[nfat:]):
    problems.append('an unused list entry is not FREESECT')
fat = []
for s in fats:
    fat += words(s)
if (len(data) + size - 1) // size - 1 > len(fat):
    problems.append('the FAT does not cover the file')
if any(fat[s] != FATSECT for s in fats):
    problems.append('a FAT sector not marked FATSECT')
if any(fat[s] != DIFSECT for s in difat):
    problems.append('a DIFAT sector not marked DIFSECT')
if sum(1 for x in fat if x == FATSECT) != nfat or sum(1 for x in fat if x == DIFSECT) != ndif:
    problems.append('FATSECT or DIFSECT marks on other sectors')

owner = {s: 'FAT' for s in fats}
owner.update({s: 'DIFAT' for s in difat})


def claim(start, what):
    s = start
    while s not in (END, FREE):
        if s in owner:
            problems.append('sector %d in %s and %s' % (s, what, owner[s]))
            return
        owner[s] = what
        s = fat[s]


ole = olefile.OleFileIO(sys.argv[1])
claim(struct.unpack_from('<I', data, 0x30)[0], 'directory')
claim(struct.unpack_from('<I', data, 0x3C)[0], 'mini FAT')
for i, e in enumerate(ole.direntries):
    if e is None:
        continue
    if i == 0 or e.size >= 4096:
        claim(e.isectStart, e.name)
for entry in ole.listdir():
    ole.openstream(entry).read()
print('fat %d difat %d %s' % (nfat, ndif, '; '.join(problems) or 'ok'))
