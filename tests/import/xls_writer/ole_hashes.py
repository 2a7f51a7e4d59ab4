"""Lists every stream of a compound file as python3-olefile reads it, one
line each: its path, its size and the SHA-1 of its bytes.  Tests compare
the lines before and after a sheet is added to see that the other streams
are kept byte for byte.  Run: /usr/bin/python3 ole_hashes.py FILE"""
import hashlib
import sys
import olefile

ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted(ole.listdir()):
    name = '/'.join(entry)
    data = ole.openstream(name).read()
    print('%s %d %s' % (name.replace('\x01', '\\1').replace('\x05', '\\5'), len(data),
                        hashlib.sha1(data).hexdigest()))
