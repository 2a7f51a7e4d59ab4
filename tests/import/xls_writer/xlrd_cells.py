"""Prints the cells of the first worksheet of an Excel file as xlrd reads
them, one line per row, cells separated by tabs: numbers (dates too) with repr (17
significant digits), texts as they stand (UTF-8), empty cells as nothing.
With "all" after the file name, every sheet follows in turn.
The Excel writer's tests compare this with the values they wrote.
Run: /usr/bin/python3 xlrd_cells.py FILE [all]"""
import sys
import xlrd

book = xlrd.open_workbook(sys.argv[1])
every = len(sys.argv) > 2 and sys.argv[2] == 'all'
out = []
for sheet in book.sheets() if every else [book.sheet_by_index(0)]:
    out.append('sheet\t' + sheet.name)
    for r in range(sheet.nrows):
        cells = []
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                cells.append(repr(cell.value))
            elif cell.ctype == xlrd.XL_CELL_TEXT:
                cells.append(cell.value)
            else:
                cells.append('')
        out.append('\t'.join(cells).rstrip('\t'))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
