"""Reads field.mif and field.MID a second time, independently of the
reader, into field.ref.csv: one row per point of every object (Feature
shown by its object name, REC, PART and PNT as numbers), the TEXT label,
ARC angles and ROUNDRECT radius, then the attribute fields (numbers as
Python's float(), dates YYYYMMDD as day numbers from 1 January 1900 = 1
with the spreadsheet's 29 February 1900 (impossible dates missing), logicals T/F as missing).
Run: python3 read_fixture.py"""
import datetime

names = ["Null", "Point", "Line", "PolyLine", "Region", "Arc", "Text", "Rectangle", "Rounded Rectangle", "Elipse"]
lines = [l for l in open('field.mif').read().split('\n') if l.rstrip('\r')]
lines = [l.rstrip('\r') for l in lines]
i = lines.index('Data') + 1
nums = lambda s: [float(x) for x in s.split()]
objects = []
while i < len(lines):
    w = lines[i].strip().split()
    key = w[0].upper()
    i += 1
    rows, extra = [], {}
    if key == 'POINT': rows = [(1, 1, *nums(' '.join(w[1:])))]
    elif key == 'LINE':
        v = nums(' '.join(w[1:])); rows = [(1, 0, v[0], v[1]), (1, 1, v[2], v[3])]
    elif key in ('PLINE', 'REGION'):
        m = int(w[2]) if key == 'PLINE' else int(w[1])
        for part in range(1, m + 1):
            n = int(lines[i]); i += 1
            for k in range(1, n + 1):
                rows.append((part, k, *nums(lines[i]))); i += 1
    elif key == 'TEXT':
        extra['text'] = lines[i - 1].split('"')[1]
        v = nums(lines[i]); i += 1; rows = [(1, 0, v[0], v[1]), (1, 1, v[2], v[3])]
    elif key == 'ARC':
        v = nums(' '.join(w[1:])); rows = [(1, 0, v[0], v[1]), (1, 1, v[2], v[3])]
        extra['angles'] = nums(lines[i]); i += 1
    elif key in ('RECT', 'ROUNDRECT', 'ELLIPSE'):
        x1, y1, x2, y2 = nums(' '.join(w[1:]))
        rows = [(1, 0, x1, y1), (1, 1, x1, y2), (1, 2, x2, y2), (1, 3, x2, y1)]
        if key == 'ROUNDRECT': extra['radius'] = float(lines[i]); i += 1
    elif key == 'NONE': rows = [(1, None, None, None)]
    else: continue
    code = {'NONE': 1, 'POINT': 2, 'LINE': 3, 'PLINE': 4, 'REGION': 5, 'ARC': 6, 'TEXT': 7, 'RECT': 8,
            'ROUNDRECT': 9, 'ELLIPSE': 10}[key]
    objects.append((code, rows, extra))

mid = [l.rstrip('\r') for l in open('field.MID').read().split('\n') if l.rstrip('\r')]
def num(f):
    try: return float(f)
    except ValueError: return None
def date(f):
    y, m, d = int(f[0:4]), int(f[4:6]), int(f[6:8])
    if not (1 <= m <= 12 and 1 <= d <= 31 and y <= 9000): return None
    # A day the month does not have (31 June) is no date: missing.
    try: return float((datetime.date(y, m, d) - datetime.date(1899, 12, 30)).days)
    except ValueError: return None

out = ['Feature,REC,PART,PNT,X,Y,TextLabel,ArcAngle,RectRound,Name,Area,Sown,Ok']
g = lambda v: 'NA' if v is None else '%g' % v
for k, (code, rows, extra) in enumerate(objects):
    f = mid[k].split(',') + [''] * 4
    f = [x[:-1] if x.endswith('"') else x for x in f]
    for j, (part, pnt, x, y) in enumerate(rows):
        cells = [names[code - 1], str(k + 1), g(part), g(pnt), repr(x) if x is not None else 'NA',
                 repr(y) if y is not None else 'NA']
        cells.append('"%s"' % extra.get('text', ''))
        cells.append(repr(extra['angles'][j]) if 'angles' in extra else 'NA')
        cells.append(repr(extra['radius']) if 'radius' in extra else 'NA')
        cells.append('"%s"' % f[0].lstrip('"'))
        a = num(f[1]); cells.append('NA' if a is None else repr(a))
        d = date(f[2]) if f[2] else None; cells.append('NA' if d is None else repr(d))
        cells.append('NA')
        out.append(','.join(cells))
open('field.ref.csv', 'w').write('\n'.join(out) + '\n')
