"""Writes the Excel fixtures of the import tests and their reference values.

BIFF8 workbooks are written by xlwt (Debian python3-xlwt), an independent
writer; BIFF2, BIFF5, comments, a password record and the mini-stream
container are written here record by record from the published layouts.
Every fixture is then read back by xlrd (Debian python3-xlrd), and its cell
values go to <name>.cells: one line per cell, "row col n <%.17g>" or
"row col t <text>", with dates as "row col d <y-m-d>" from xldate_as_tuple.
Run with the system python: /usr/bin/python3 make_fixtures.py"""
import datetime, struct, os
import xlwt, xlrd

HERE = os.path.dirname(os.path.abspath(__file__))


def rec(code, body):
    return struct.pack('<HH', code, len(body)) + body


# ---- compound file with one stream, in the mini-stream when small --------
def compound(stream, name):
    S = 512
    def pad(b, n):
        return b + b'\0' * ((-len(b)) % n)
    small = len(stream) < 4096
    sectors = []  # list of 512-byte sectors after the header
    fat = []
    def chain(data):
        start = len(sectors)
        data = pad(data, S)
        n = len(data) // S
        for i in range(n):
            sectors.append(data[i * S:(i + 1) * S])
            fat.append(start + i + 1 if i < n - 1 else 0xFFFFFFFE)
        return start
    if small:
        mini = pad(stream, 64)
        nmini = len(mini) // 64
        minifat = [i + 1 if i < nmini - 1 else 0xFFFFFFFE for i in range(nmini)]
        minifat_bytes = pad(b''.join(struct.pack('<I', v) for v in minifat), S)
        minifat_bytes += struct.pack('<I', 0xFFFFFFFF) * ((S - len(minifat_bytes) % S) % S // 4)
        root_start = chain(mini)
        minifat_start = chain(minifat_bytes)
        stream_start = 0
        root_size = len(mini)
    else:
        stream_start = chain(stream)
        root_start, root_size, minifat_start = 0xFFFFFFFE, 0, 0xFFFFFFFE

    def entry(nm, typ, start, size, child=0xFFFFFFFF):
        u = nm.encode('utf-16-le') + b'\0\0'
        e = u.ljust(64, b'\0') + struct.pack('<HBB', len(u), typ, 1)
        e += struct.pack('<III', 0xFFFFFFFF, 0xFFFFFFFF, child) + b'\0' * 16 + b'\0' * 4 + b'\0' * 16
        e += struct.pack('<III', start, size, 0)
        return e
    directory = entry('Root Entry', 5, root_start, root_size, 1) + entry(name, 2, stream_start, len(stream))
    directory = directory.ljust(S, b'\0')
    dir_start = chain(directory)
    # FAT sectors at the end; they mark themselves 0xFFFFFFFD.
    nfat = 1
    while (len(fat) + nfat) > nfat * (S // 4):
        nfat += 1
    first_fat = len(fat)
    fat += [0xFFFFFFFD] * nfat
    fat += [0xFFFFFFFF] * (nfat * (S // 4) - len(fat))
    fat_bytes = b''.join(struct.pack('<I', v) for v in fat)
    for i in range(nfat):
        sectors.append(fat_bytes[i * S:(i + 1) * S])
    header = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]) + b'\0' * 16
    header += struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
    header += struct.pack('<IIIIIIIII', 0, nfat, dir_start, 0, 4096, minifat_start, 1 if small else 0,
                          0xFFFFFFFE, 0)
    difat = [first_fat + i for i in range(nfat)] + [0xFFFFFFFF] * (109 - nfat)
    header += b''.join(struct.pack('<I', v) for v in difat)
    assert len(header) == 512
    return header + b''.join(sectors)


# ---- hand-written BIFF streams -------------------------------------------
def bof(version, kind):
    if version == 5:
        return rec(0x0809, struct.pack('<HHHH', 0x0500, kind, 0, 0))
    return rec(0x0809, struct.pack('<HHHHII', 0x0600, kind, 0, 0, 0, 0x0600))

EOF_REC = rec(0x000A, b'')


def sheet_records(version, cells, notes=()):
    """Cell records of a worksheet: cells are (row, col, value)."""
    out = bof(version, 0x10)
    rows = [r for r, c, v in cells]
    cols = [c for r, c, v in cells]
    if version == 8:
        out += rec(0x0200, struct.pack('<IIHHH', min(rows), max(rows) + 1, min(cols), max(cols) + 1, 0))
    else:
        out += rec(0x0200, struct.pack('<HHHHH', min(rows), max(rows) + 1, min(cols), max(cols) + 1, 0))
    for r, c, v in cells:
        if isinstance(v, str):
            if version == 8:
                u = v.encode('utf-16-le')
                out += rec(0x0204, struct.pack('<HHHHB', r, c, 15, len(v), 1) + u)
            else:
                b = v.encode('cp1252')
                out += rec(0x0204, struct.pack('<HHHH', r, c, 15, len(b)) + b)
        elif isinstance(v, int) and -2**29 <= v < 2**29:
            out += rec(0x027E, struct.pack('<HHHi', r, c, 15, (v << 2) | 2))
        else:
            out += rec(0x0203, struct.pack('<HHHd', r, c, 15, float(v)))
    for i, (r, c, text) in enumerate(notes, start=1):
        # OBJ (common object data: a Note with its id), TXO and its text.
        out += rec(0x005D, struct.pack('<HHHHH', 0x15, 0x12, 0x19, i, 0) + b'\0' * 12 + struct.pack('<HH', 0, 0))
        out += rec(0x01B6, struct.pack('<HH', 0x212, 0) + b'\0' * 6 + struct.pack('<HHH', len(text), 16, 0) + b'\0' * 2)
        out += rec(0x003C, b'\1' + text.encode('utf-16-le'))
        out += rec(0x003C, b'\0' * 16)
    for i, (r, c, text) in enumerate(notes, start=1):
        out += rec(0x001C, struct.pack('<HHHH', r, c, 0, i) + struct.pack('<HB', 0, 0) + b'\0')
    return out + EOF_REC


def workbook(version, sheets, extra_globals=b'', sst=None):
    """Globals with BOUNDSHEETs (offsets patched), then the worksheets."""
    def boundsheet(offset, name):
        if version == 8:
            return rec(0x0085, struct.pack('<IHBB', offset, 0, len(name), 1) + name.encode('utf-16-le'))
        b = name.encode('cp1252')
        return rec(0x0085, struct.pack('<IHB', offset, 0, len(b)) + b)
    head = bof(version, 0x05) + extra_globals
    tail = sst or b''
    size = len(head) + sum(len(boundsheet(0, n)) for n, _ in sheets) + len(tail) + len(EOF_REC)
    offsets, body = [], b''
    for name, records in sheets:
        offsets.append(size + len(body))
        body += records
    glob = head + b''.join(boundsheet(o, n) for o, (n, _) in zip(offsets, sheets)) + tail + EOF_REC
    return glob + body


def biff2(cells):
    out = rec(0x0009, struct.pack('<HH', 2, 0x10))
    rows = [r for r, c, v in cells]
    cols = [c for r, c, v in cells]
    out += rec(0x0000, struct.pack('<HHHH', min(rows), max(rows) + 1, min(cols), max(cols) + 1))
    for r, c, v in cells:
        if isinstance(v, str):
            b = v.encode('cp1252')
            out += rec(0x0004, struct.pack('<HH', r, c) + b'\0\0\0' + struct.pack('<B', len(b)) + b)
        elif isinstance(v, int) and 0 <= v < 65536:
            out += rec(0x0002, struct.pack('<HH', r, c) + b'\0\0\0' + struct.pack('<H', v))
        else:
            out += rec(0x0003, struct.pack('<HH', r, c) + b'\0\0\0' + struct.pack('<d', float(v)))
    return out + EOF_REC


# ---- the trial data in every form ----------------------------------------
HEAD = ['plot', 'block!', 'yield#', 'note$', 'sown:D', 'ratio:2']
ROWS = [
    [1, 'A', 2.5, 'caf\u00e9', 45292, 0.125],
    [2, 'B', '12O', 'x', 45293, 1e300],
    [3, 'A', '*', 'y', 45294, 2],
    None,  # an empty row
    [4, 'B', 40000, 'z', 45295, -3.75],
]


def trial_cells():
    cells = [(0, c, h) for c, h in enumerate(HEAD)]
    for r, row in enumerate(ROWS, start=1):
        if row:
            cells += [(r, c, v) for c, v in enumerate(row)]
    return cells


def xlwt_trial(path, dates_1904=False):
    wb = xlwt.Workbook()
    wb.dates_1904 = dates_1904
    ws = wb.add_sheet('Trial')
    date = xlwt.easyxf(num_format_str='yyyy-mm-dd')
    for r, c, v in trial_cells():
        if HEAD[c] == 'sown:D' and r > 0:
            day = datetime.date(1899, 12, 30) + datetime.timedelta(days=v)
            if dates_1904:
                ws.write(r, c, day, date)
            else:
                ws.write(r, c, day, date)
        else:
            ws.write(r, c, v)
    wb.save(path)


def xlwt_sst(path):
    wb = xlwt.Workbook(encoding='utf-8')
    ws = wb.add_sheet('Words')
    ws.write(0, 0, 'word')
    ws.write(0, 1, 'n')
    scripts = ['\u03b1\u03b2\u03b3', '\u0436\u0443\u043a', '\u6f22\u5b57', 'caf\u00e9', 'plain']
    for i in range(3000):
        ws.write(i + 1, 0, '%s-%04d-%s' % (scripts[i % 5], i, 'x' * (i % 37)))
        ws.write(i + 1, 1, i)
    wb.save(path)


def xlwt_big(path):
    wb = xlwt.Workbook()
    ws = wb.add_sheet('Big')
    ws.write(0, 0, 'a')
    ws.write(0, 1, 'b')
    for i in range(1, 60001):
        ws.write(i, 0, i * 0.5)
        ws.write(i, 1, 'r%d' % (i % 1000))
    ws2 = wb.add_sheet('More')
    for i in range(1, 50000):
        for j in range(4):
            ws2.write(i, j, i * 1.25 + j)
    wb.save(path)


def xlwt_empty_first(path):
    wb = xlwt.Workbook()
    wb.add_sheet('Empty')
    wb.add_sheet('Data').write(0, 0, 1)
    wb.save(path)


def name_record(name, formula, option=0, size=None):
    """A BIFF8 NAME record: option word, key, name length, formula size,
    four unused words' worth of header, the flag byte, name and formula."""
    cce = len(formula) if size is None else size
    return rec(0x0018, struct.pack('<HBBHHHBBBBB', option, 0, len(name), cce, 0, 0, 0, 0, 0, 0, 0)
               + name.encode('latin-1') + formula)


def area3d(ixti, r1, r2, c1, c2):
    return struct.pack('<BhHHHH', 0x3B, ixti, r1, r2, c1, c2)


def ranges_workbook(damaged=False):
    """Two worksheets and named ranges: Yields (sheet 2, B3:C6), Notes_r
    (sheet 1) and a hidden one.  Three hundred external SUPBOOK records come
    before the workbook's own.  The damaged form adds a name through an
    EXTERNSHEET entry outside the table and one whose formula size runs far
    past its record (which xlrd cannot read)."""
    notes = [(0, 0, 'about'), (1, 0, 'trial of 2004')]
    data = [(0, 0, 'Trial data'), (2, 1, 'site'), (2, 2, 'yield'), (2, 4, 'junk')]
    for r, (site, y) in enumerate([('A', 1.5), ('B', 2.5), ('C', 3.5)], start=3):
        data += [(r, 1, site), (r, 2, y), (r, 4, 99)]
    external = rec(0x01AE, struct.pack('<HHB', 1, 1, 0) + b'x' + struct.pack('<HB', 1, 0) + b's')
    own = rec(0x01AE, struct.pack('<HBB', 2, 1, 4))
    extern = rec(0x0017, struct.pack('<H', 2) + struct.pack('<HHH', 300, 1, 1) + struct.pack('<HHH', 300, 0, 0))
    names = (name_record('Yields', area3d(0, 2, 5, 1, 2)) + name_record('Notes_r', area3d(1, 0, 1, 0, 0))
             + name_record('Hidden', area3d(0, 0, 1, 0, 0), option=1))
    if damaged:
        names += name_record('Lost', area3d(7, 0, 1, 0, 0)) + name_record('Huge', area3d(0, 0, 1, 0, 0), size=65535)
    tail = external * 300 + own + extern + names
    return workbook(8, [('Notes', sheet_records(8, notes)), ('Data', sheet_records(8, data))], sst=tail)


def logbook_workbook():
    """The logbook layout: key and value pairs above the named range
    column_row (B4:C6), whose rows are the titles, the types and the names
    (header words in column A), and the data below it."""
    cells = [(0, 0, 'site'), (0, 1, 'Hamilton'), (1, 0, 'year'), (1, 1, 2004),
             (3, 0, 'variable_title'), (3, 1, 'Plot number'), (3, 2, 'Variety'), (3, 3, 'Grain yield'),
             (4, 0, 'variable_type'), (4, 2, 'Treatment'), (4, 3, 'variate'),
             (5, 0, 'variable_name'), (5, 1, 'plot'), (5, 2, 'variety'), (5, 3, 'yield')]
    for r, (plot, variety, y) in enumerate([(1, 'V1', 4.5), (2, 'V2', 5.5), (3, 'V1', 6.5)], start=6):
        cells += [(r, 1, plot), (r, 2, variety), (r, 3, y)]
    globs = (rec(0x01AE, struct.pack('<HBB', 1, 1, 4)) + rec(0x0017, struct.pack('<HHHH', 1, 0, 0, 0))
             + name_record('column_row', area3d(0, 3, 5, 1, 2)))
    return workbook(8, [('Log', sheet_records(8, cells))], sst=globs)


def names_file(name):
    """The names xlrd finds with their areas: "NAME sheet rlo rhi clo chi"
    (rows and columns 0-based, the high ends one past the area)."""
    book = xlrd.open_workbook(os.path.join(HERE, name))
    with open(os.path.join(HERE, name + '.names'), 'w') as f:
        for n in book.name_obj_list:
            try:
                sheet, rlo, rhi, clo, chi = n.area2d()
            except Exception:
                continue
            f.write('%s %s %d %d %d %d\n' % (n.name.upper(), sheet.name, rlo, rhi, clo, chi))


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


# The hand-written streams carry no XF records: their cells are read by
# xlrd as general numbers (as an XF index without a record means).
_sheet_init = xlrd.sheet.Sheet.__init__
def _init(self, book, *a, **k):
    _sheet_init(self, book, *a, **k)
    import collections
    self._xf_index_to_xl_type_map = collections.defaultdict(lambda: xlrd.XL_CELL_NUMBER,
                                                            self._xf_index_to_xl_type_map)
xlrd.sheet.Sheet.__init__ = _init


def cells_file(name, sheet_index=0):
    book = xlrd.open_workbook(os.path.join(HERE, name), formatting_info=False, encoding_override='cp1252')
    sh = book.sheet_by_index(sheet_index)
    lines = []
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_TEXT:
                # Control characters are read as blanks, and trailing
                # blanks are dropped down to one character.
                text = ''.join(' ' if ch < ' ' else ch for ch in cell.value)
                text = text.rstrip(' ') or text[:1]
                lines.append('%d %d t %s' % (r, c, text))
            elif cell.ctype == xlrd.XL_CELL_NUMBER:
                lines.append('%d %d n %.17g' % (r, c, cell.value))
            elif cell.ctype == xlrd.XL_CELL_DATE:
                y, m, d, *_ = xlrd.xldate_as_tuple(cell.value, book.datemode)
                lines.append('%d %d d %04d-%02d-%02d %.17g' % (r, c, y, m, d, cell.value))
    with open(os.path.join(HERE, name + '.cells'), 'w', encoding='utf-8') as f:
        f.write('datemode %d\n' % book.datemode)
        f.write('\n'.join(lines) + '\n')


def main():
    xlwt_trial(os.path.join(HERE, 'trial8.xls'))
    xlwt_trial(os.path.join(HERE, 'trial1904.xls'), dates_1904=True)
    xlwt_sst(os.path.join(HERE, 'sst3000.xls'))
    xlwt_empty_first(os.path.join(HERE, 'emptyfirst.xls'))
    # The same trial in BIFF5 (in the mini-stream: the stream is small) and BIFF2.
    write('trial5.xls', compound(workbook(5, [('Trial', sheet_records(5, trial_cells()))]), 'Book'))
    write('trial2.xls', biff2(trial_cells()))
    # BIFF8 by hand with level-order comments on two names cells.
    notes = [(0, 1, '!(B,A)'), (0, 0, '!(3,1,2,4)\nPlot number')]
    write('notes8.xls', compound(workbook(8, [('Trial', sheet_records(8, trial_cells(), notes))]), 'Workbook'))
    # A workbook with a password record in its globals.
    write('password.xls', compound(workbook(8, [('Trial', sheet_records(8, trial_cells()))],
                                            extra_globals=rec(0x002F, struct.pack('<HHH', 1, 1, 1))), 'Workbook'))
    # A workbook stream of exactly 4096 bytes: regular sectors.
    cells = trial_cells()
    base = workbook(8, [('Trial', sheet_records(8, cells))])
    filler = 4096 - len(base) - 4
    stream = workbook(8, [('Trial', sheet_records(8, cells))], extra_globals=rec(0x00E1, b'\0' * filler))
    assert len(stream) == 4096, len(stream)
    write('exact4096.xls', compound(stream, 'Workbook'))
    # And one under 4096 bytes: the mini-stream.
    write('small8.xls', compound(base, 'Workbook'))
    write('ranges8.xls', compound(ranges_workbook(), 'Workbook'))
    write('rangesbad8.xls', compound(ranges_workbook(damaged=True), 'Workbook'))
    write('logbook8.xls', compound(logbook_workbook(), 'Workbook'))
    for name in ['trial8.xls', 'trial1904.xls', 'sst3000.xls', 'trial5.xls', 'trial2.xls', 'notes8.xls',
                 'exact4096.xls', 'small8.xls']:
        cells_file(name)
    cells_file('ranges8.xls', 1)
    names_file('ranges8.xls')
    cells_file('logbook8.xls')
    names_file('logbook8.xls')
    # Seeds of the import fuzz target: the small workbooks, and the bare
    # workbook streams of two of them (the target puts those into a
    # container of its own).
    corpus = os.path.join(HERE, '..', 'corpus')
    for name in ['trial8.xls', 'trial5.xls', 'trial2.xls', 'notes8.xls', 'small8.xls', 'password.xls',
                 'emptyfirst.xls', 'exact4096.xls', 'trial1904.xls', 'ranges8.xls', 'rangesbad8.xls', 'logbook8.xls']:
        with open(os.path.join(HERE, name), 'rb') as f:
            write(os.path.join(corpus, 'xls_' + name), f.read())
    from xlrd import compdoc
    for name, stream in [('trial8.xls', 'Workbook'), ('trial5.xls', 'Book'), ('notes8.xls', 'Workbook')]:
        with open(os.path.join(HERE, name), 'rb') as f:
            data = compdoc.CompDoc(f.read()).get_named_stream(stream)
        write(os.path.join(corpus, 'stream_' + name.replace('.xls', '.biff')), data)
    write(os.path.join(corpus, 'text_decorated.csv'),
          b"plot,block!,yield#,note$\n1,A,12O,'x, y'\n2,B,*,\"q\"\"t\"\n\n3,A,1e400,z\n")
    write(os.path.join(corpus, 'text_tabs.txt'), b"a\tb\n1\t2\n3\tx\n")


if __name__ == '__main__':
    main()
