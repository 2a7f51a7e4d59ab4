#!/usr/bin/env bash
# trial8lo.xls: trial8.xls (written by xlwt) saved again by LibreOffice
# (Debian libreoffice-calc-nogui 7.4) as an Excel 97 workbook, so that the
# reader meets the globals, formats and streams of a third writer; its
# reference values come from xlrd as for the other fixtures.  LibreOffice 7.4
# no longer saves Excel 95 workbooks, so there is no BIFF5 twin.
# Run: bash make_libreoffice_fixture.sh
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
soffice -env:UserInstallation=file://"$work"/profile --headless --convert-to 'xls:MS Excel 97' --outdir "$work" trial8.xls
mv "$work"/trial8.xls trial8lo.xls
/usr/bin/python3 -c 'import make_fixtures; make_fixtures.cells_file("trial8lo.xls")'
