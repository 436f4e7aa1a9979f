#!/usr/bin/python3
# Writes the import benchmark's workbook: a run sheet of 10,000 rows typed as an operator types
# them (date, start and duration as time cells, long titles and notes), as a CSV that
# LibreOffice Calc then reads and saves as .xlsx, the way a sheet exported from another planner
# comes in. Usage: make-big.py OUT.xlsx [rows]
import os
import random
import shutil
import subprocess
import sys
import tempfile

out = os.path.abspath(sys.argv[1])
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
rnd = random.Random(46)
WORDS = ('welcome prayer reading anthem choir offering sermon notices communion blessing hymn '
         'psalm gospel lesson interval supper auction raffle keynote panel questions workshop '
         'harvest festival lights sound stage doors stewards tea coffee chairs projector slides '
         'microphone lectern candles flowers youth elders families guests speakers volunteers').split()


def words(n):
    return ' '.join(rnd.choice(WORDS) for _ in range(n))


tmp = tempfile.mkdtemp()
try:
    csv = os.path.join(tmp, 'big.csv')
    with open(csv, 'w', encoding='utf-8') as f:
        f.write('Large Conference Run Sheet\nDate,Start,Title,Speaker,Duration,Notes\n')
        minute = 8 * 60
        day = 1
        for i in range(rows):
            dur = rnd.choice((5, 10, 15, 20, 30, 45, 60, 90))
            if minute + dur > 22 * 60:
                minute, day = 8 * 60, day + 1
            date = '2026-%02d-%02d' % (3 + (day - 1) // 28, 1 + (day - 1) % 28)
            title = ('%d. ' % (i + 1) + words(45)).capitalize()
            notes = words(550).capitalize() + '.'
            f.write('%s,%d:%02d,"%s",Speaker %d,%d:%02d,"%s"\n' % (
                date, minute // 60, minute % 60, title, i % 97, dur // 60, dur % 60, notes))
            minute += dur
    env = dict(os.environ, HOME=tmp)
    # CSV filter: comma, double quote, UTF-8, from line 1, language en-GB, detect special numbers
    subprocess.run(['soffice', '--headless', '-env:UserInstallation=file://' + tmp + '/profile',
                    '--infilter=Text - txt - csv (StarCalc):44,34,76,1,,2057,false,true',
                    '--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', tmp, csv],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    shutil.move(os.path.join(tmp, 'big.xlsx'), out)
finally:
    shutil.rmtree(tmp, ignore_errors=True)
