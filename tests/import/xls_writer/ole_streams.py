"""Lists the streams of a compound file as olefile reads them, one line
each: the path and its size; then the first 8 bytes of the workbook stream
in hex.  Run: /usr/bin/python3 ole_streams.py FILE"""
import sys
import olefile

ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted(ole.listdir()):
    name = '/'.join(entry)
    print('%s %d' % (name.replace('\x01', '\\1').replace('\x05', '\\5'), ole.get_size(name)))
for name in ('Workbook', 'Book'):
    if ole.exists(name):
        print('%s %s' % (name, ole.openstream(name).read(8).hex()))
