#!/usr/bin/env bash
# trial5gn.xls: trial8.xls (written by xlwt) saved again by gnumeric's
# ssconvert (Debian gnumeric 1.12) as an Excel 5/95 workbook, the BIFF5
# twin of trial8lo.xls: a "Book" stream of another writer.  That writer
# declares code page 1200 and stores a text with a character above 127 as
# its UTF-16LE bytes ("caf\xe9" as c 0 a 0 f 0 e9 0), so that cell reads as
# "c a f \xe9 " here (the zero bytes as blanks), and as "c" in gnumeric and
# LibreOffice.  The reference values (trial5gn.xls.cells) come from xlrd as
# for the other fixtures.
# Run: bash make_ssconvert_fixture.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME="$work" ssconvert -T Gnumeric_Excel:excel_biff7 trial8.xls "$work"/trial5gn.xls
mv "$work"/trial5gn.xls trial5gn.xls
/usr/bin/python3 -c 'import make_fixtures; make_fixtures.cells_file("trial5gn.xls")'
