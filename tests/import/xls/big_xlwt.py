"""Writes a workbook of over 7 MB with xlwt (Debian python3-xlwt), an
independent writer: one sheet "Big" of ROWS rows and 7 columns holding
r + c/7 (not representable as RK, so each cell is an 18-byte NUMBER
record).  Its compound file lists more than 109 FAT sectors, so a reader
must follow the DIFAT.  The reader test makes it at run time rather than
keeping 8 MB in the tree.
Run: /usr/bin/python3 big_xlwt.py OUT ROWS"""
import sys
import xlwt

book = xlwt.Workbook()
sheet = book.add_sheet('Big')
for r in range(int(sys.argv[2])):
    row = sheet.row(r)
    for c in range(7):
        row.set_cell_number(c, r + c / 7)
book.save(sys.argv[1])
