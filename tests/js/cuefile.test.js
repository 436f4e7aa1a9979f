'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const XLSX = require('@e965/xlsx');
const { lib: C } = require('../../ui-dist/js/cues/cuefile.js');

test('slug of export titles', () => {
  const cases = [['Sunday 9:30 / Main!', 'sunday-930-main'], ['!!!', 'cues'], [null, 'cues'], ['  Ünïcode  Talk_1 ', 'ncode-talk_1'],
    ['a\tb  c', 'ab-c']];
  for (const [t, want] of cases) assert.equal(C.slug(t), want, String(t));
});

test('CSV: byte-order mark, CR LF, quotes doubled, formula cells neutralised', () => {
  const text = C.csvText([['Title', 'Shifted'], ['Say "go"', '+01:00'], ['=HYPERLINK("x")', '-x'], ['@SUM(A1)', null], ['-5', '+ 1'],
    ['-1+1+HYPERLINK("x")', '\t=1']]);
  assert.equal(text, '\uFEFF"Title","Shifted"\r\n"Say ""go""","\'+01:00"\r\n"\'=HYPERLINK(""x"")","\'-x"\r\n"\'@SUM(A1)",""\r\n"-5","\'+ 1"' +
    '\r\n"\'-1+1+HYPERLINK(""x"")","\'\t=1"');
  // read back as the import reads a CSV file, every cell is what was written
  const wb = XLSX.read(text.slice(1), { type: 'string', raw: true });
  const back = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { header: 1, raw: true, defval: '' }).map((r) => r.map(C.unguardCell));
  assert.deepEqual(back, [['Title', 'Shifted'], ['Say "go"', '+01:00'], ['=HYPERLINK("x")', '-x'], ['@SUM(A1)', ''], ['-5', '+ 1'],
    ['-1+1+HYPERLINK("x")', '\t=1']]);
  assert.equal(C.unguardCell("'plain"), "'plain", 'an apostrophe the guard did not add stays');
});

test('clock cells become offsets from the item base', () => {
  const base = new Date(2026, 2, 1, 19, 0, 0).getTime();
  const cases = [['7.15 pm', 900], ['19:15', 900], ['19:15:30', 930], ['7:15PM', 900], ['6:59 pm', null], ['19:00', 0],
    ['12:30 am', null], ['7:5 pm', null], ['tomorrow', null], ['', null]];
  for (const [t, want] of cases) assert.equal(C.clockOffset(t, base), want, t);
  assert.equal(C.clockOffset('19:15', null), null);
  const night = new Date(2026, 2, 1, 0, 10).getTime();
  assert.equal(C.clockOffset('12:30 am', night), 1200);
});

test('template rows and the instruction sheet follow the departments and items', () => {
  const depts = [{ name: 'Sound' }, { name: 'Lights' }, { name: 'Video' }];
  const rows = C.templateRows([{ title: 'A' }, { title: 'B' }], depts);
  assert.equal(rows.length, 8);
  assert.equal(rows[0].length, 13);
  assert.deepEqual(rows.slice(1).map((r) => r[0]), ['1', '1', '1', '1', '1', '2', '2']);
  assert.deepEqual(rows.slice(1).map((r) => r[4]), ['', 'Video', 'Sound', 'Sound', 'Lights', 'Video', 'Sound']);
  assert.ok(rows.every((r) => r.every((c) => typeof c === 'string')));
  assert.deepEqual(C.templateRows([{ title: 'Only' }], []).slice(1).map((r) => r[0] + r[4]), ['1', '1Everyone', '1Everyone', '1Everyone', '1Everyone', '1Everyone', '1Everyone']);
  const help = C.helpRows([], []);
  assert.equal(help.length, 14);
  assert.match(help[1][1], /This programme: 1\. Worship · 2\. Sermon$/);
  assert.match(help[5][1], /^Who it is for: your departments\./);
  const many = C.helpRows(Array.from({ length: 15 }, (_, i) => ({ title: 'T' + i })), depts);
  assert.match(many[1][1], /12\. T11$/);
  assert.match(many[5][1], /^Who it is for: Sound, Lights, Video\./);
});

test('spreadsheets: widths written, the cue sheet found past a cover page', () => {
  const bytes = C.book(XLSX, [{ name: 'Cover', rows: [['Spring concert'], ['Crew notes']], widths: [40] },
    { name: 'Cues', rows: [['Item', 'At', 'Cue'], ['1', '2:30', 'Mics on']], widths: C.TPL_WIDTHS }]);
  const wb = XLSX.read(bytes, { type: 'array', cellStyles: true });
  assert.deepEqual(wb.SheetNames, ['Cover', 'Cues']);
  assert.deepEqual(wb.Sheets.Cues['!cols'].slice(0, 3).map((c) => c.wch), [10, 8, 8]);
  assert.deepEqual(C.sheetRows(XLSX, wb), [['Item', 'At', 'Cue'], ['1', '2:30', 'Mics on']]);
  // no sheet names a cue column: the first one is used
  const plain = XLSX.read(C.book(XLSX, [{ name: 'A', rows: [['x']], widths: [] }, { name: 'B', rows: [['y']], widths: [] }]), { type: 'array' });
  assert.deepEqual(C.sheetRows(XLSX, plain), [['x']]);
  assert.deepEqual(C.sheetRows(XLSX, { SheetNames: [], Sheets: {} }), []);
});

test('cue sheets saved as text: LibreOffice\'s UTF-16 "Unicode text" and the same sheet as UTF-8 CSV', () => {
  const P = require('../../ui-dist/lib/parser.js');
  const TL = require('../../ui-dist/lib/timeline.js');
  const unicode = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', 'cues-unicode.txt'));
  const utf8 = Buffer.from(unicode.toString('utf16le').slice(1).replace(/\t/g, ','));
  const book = C.book(XLSX, [{ name: 'Cues', rows: C.fileRows(XLSX, P, 'cues-unicode.txt', unicode), widths: [] }]);
  const cases = [
    ['LibreOffice\'s file', 'cues-unicode.txt', XLSX, unicode], ['UTF-8 CSV', 'cues.CSV', XLSX, utf8],
    ['UTF-8 CSV without the spreadsheet library', 'cues.csv', null, utf8], ['a workbook of the rows read', 'cues.xlsx', XLSX, book]
  ];
  const items = [{ id: 'a', title: 'Welcome' }, { id: 'b', title: 'Talk' }];
  for (const [what, name, X, bytes] of cases) {
    const r = TL.parseCueRows(C.fileRows(X, P, name, new Uint8Array(bytes)), { items, depts: [{ id: 'd1', name: 'Sound' }] });
    assert.deepEqual(r.cues.map((c) => [c.item, c.tag.at, c.tag.title, c.tag.desc, c.dept]), [
      ['a', 30, 'Lumière – scène', 'Zoë, "doucement"', '+éclairage'], ['b', 75, '字幕：日本語', 'ʤ 🎤', '']], what);
    assert.deepEqual([r.newDepts, r.warnings], [['Éclairage'], []], what);
  }
});

test('printed cells are shown whole: narrower type, then two lines; a mark is never cut', () => {
  // a context whose characters are as wide as half the type size
  let px = 0;
  const ctx = { measureText: (t) => ({ width: Array.from(String(t)).length * px / 2 }) };
  const fit = (text, mark, width, size) => C.fitCell(ctx, text, mark, width, (s) => { px = s; }, size);
  const cases = [
    // text, mark, width, size → size, lines
    ['19:15', '', 78, 17, 17, ['19:15']],
    ['07:15 PM', '', 78, 17, 17, ['07:15 PM']],            // 8 × 8.5 = 68
    ['07:15:30 PM', '', 78, 17, 14, ['07:15:30 PM']],      // 11 × 7 = 77
    ['Stage management', ' (only)', 158, 17, 13, ['Stage management (only)']],
    ['Stage management \u00b7 Backstage left', ' (only)', 158, 17, 12, ['Stage management \u00b7', 'Backstage left (only)']],
    ['Supercalifragilisticexpialidocious department', ' (only)', 100, 17, 12, ['Supercal\u2026 (only)']]];
  for (const [text, mark, width, size, wantSize, wantLines] of cases) {
    const r = fit(text, mark, width, size);
    assert.deepEqual(r, { size: wantSize, lines: wantLines }, text);
    px = r.size;
    for (const l of r.lines) assert.ok(ctx.measureText(l).width <= width, `${l} fits`);
  }
});
