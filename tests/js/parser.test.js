'use strict';
// Times of day are local: pin the zone (one with daylight saving) before any Date is made.
process.env.TZ = 'Europe/London';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const XLSX = require('@e965/xlsx');
const P = require('../../ui-dist/lib/parser.js');

const FIX = path.join(__dirname, '..', 'fixtures', 'parser');
const hm = (h, m, s = 0) => h * 3600 + m * 60 + s;
const local = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const clock = (ms) => { const d = new Date(ms); return `${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`; };

test('parseTime reads texts, numbers and dates', () => {
  const cases = [
    ['9', hm(9, 0)], ['930', hm(9, 30)], ['0930', hm(9, 30)], ['9.30', hm(9, 30)], ['9:30am', hm(9, 30)],
    ['9 pm', hm(21, 0)], ['12am', 0], ['12pm', hm(12, 0)], ['9h30', hm(9, 30)], ['09:30:15 PM', hm(21, 30, 15)],
    ['10:00 a.m.', hm(10, 0)], ['starts at 7:05p', hm(19, 5)], ['2400', null], ['9:75', null], ['25:00', null],
    ['12345', null], ['item 2', null], ['', null], ['   ', null], [null, null],
    [0.5, hm(12, 0)], [0.395833333333333, hm(9, 30)], [9, hm(9, 0)], [930, hm(9, 30)], [975, null],
    [45354.75, hm(18, 0)], [45354, null], [new Date(2024, 2, 3, 14, 5, 7), hm(14, 5, 7)]
  ];
  for (const [cell, want] of cases) assert.equal(P.parseTime(cell), want, JSON.stringify(cell));
});

test('parseDuration and parseAdjust', () => {
  const dur = [
    ['45', 2700], ['1:30', 5400], ['1h 15m', 4500], ['90s', 90], ['0.5 hours', 1800], ['1:02:03', 3723],
    ['2 hrs', 7200], ['10 mins 30 secs', 630], ['1.5', 90], ['0', null], ['0 min', null], ['soon', null],
    ['5 minutes late', 300], ['3months', null], [45, 2700], [0.25, 21600], [0, null], [-3, null], ['', null]
  ];
  for (const [cell, want] of dur) assert.equal(P.parseDuration(cell), want, JSON.stringify(cell));
  const adj = [
    ['1:30', 90], ['+1:30', 90], ['-1:30', -90], ['\u22125', -300], ['5', 300], ['1h 15m', 4500], ['90s', 90],
    ['-90s', -90], ['1:60', null], ['0', null], ['+0:00', null], ['abc', null], ['', null]
  ];
  for (const [t, want] of adj) assert.equal(P.parseAdjust(t), want, t);
});

test('parseDate honours day-first and the written forms', () => {
  const cases = [
    ['03/04/2024', true, [2024, 4, 3]], ['03/04/2024', false, [2024, 3, 4]], ['13/04/2024', false, [2024, 4, 13]],
    ['04/13/2024', true, [2024, 4, 13]], ['3.4.24', true, [2024, 4, 3]], ['2024-03-05', true, [2024, 3, 5]],
    ['2024/3/5 extra', true, [2024, 3, 5]], ['Sunday 3rd March 2024', true, [2024, 3, 3]],
    ['3 Sept. 2024', true, [2024, 9, 3]], ['Meeting on March 10th, 2024', true, [2024, 3, 10]],
    ['Sun, Dec. 1 2024', true, [2024, 12, 1]], ['31/02/2024 x', true, null], ['Welcome', true, null],
    [45354, true, [2024, 3, 3]], [0.5, true, null], [new Date(2024, 6, 9, 23, 30), true, [2024, 7, 9]], ['', true, null]
  ];
  for (const [cell, df, want] of cases) {
    const got = P.parseDate(cell, df);
    assert.deepEqual(got, want && { y: want[0], m: want[1], d: want[2] }, `${cell} ${df}`);
  }
});

test('parseDateTime splits dates and times', () => {
  const d = (y, m, dd) => ({ y, m, d: dd });
  const cases = [
    ['2024-03-04T10:15', d(2024, 3, 4), hm(10, 15)], ['2024-03-04 9:30 pm', d(2024, 3, 4), hm(21, 30)],
    ['Monday 4 March 2024 at 9:30am', d(2024, 3, 4), hm(9, 30)], ['04/03/2024, 14.45', d(2024, 3, 4), hm(14, 45)],
    ['4 March 2024 @ 7pm', d(2024, 3, 4), hm(19, 0)], ['18:00', null, hm(18, 0)], ['4.3.2024', d(2024, 3, 4), null],
    [45354.5, d(2024, 3, 3), hm(12, 0)], [0.75, null, hm(18, 0)], ['', null, null]
  ];
  for (const [cell, date, time] of cases) assert.deepEqual(P.parseDateTime(cell, true), { date, time }, String(cell));
});

test('parseColor and mapHeaders', () => {
  for (const [c, want] of [['#ABCDEF', '#abcdef'], ['abcdef', '#abcdef'], ['#f0a', '#ff00aa'], [' Green ', '#16a34a'],
    ['grey', '#64748b'], ['#abcd', null], ['turquoise', null], ['', null]]) assert.equal(P.parseColor(c), want, c);
  assert.deepEqual(P.mapHeaders(['Start Time', 'Programme item', 'Duration (mins)', 'Notes', 'Notes', 'Who?', 'To']),
    { time: 'Start Time', title: 'Programme item', duration: 'Duration (mins)', description: 'Notes', end: 'To' });
  // A name listed under two fields goes to the first free one in field order.
  assert.deepEqual(P.mapHeaders(['Start', 'start-time']), { time: 'Start' });
  assert.deepEqual(P.mapHeaders(['Date', 'Day']), { date: 'Date' });
  assert.equal(P.HEADER_COLORS.length, 7);
});

test('decodeText: UTF-8 and UTF-16 either way round, with or without a byte-order mark', () => {
  const text = 'Time\tTitle\r\n19:15\t日本語の歌 ʤ 🎺\r\n';
  const u8 = Buffer.from(text);
  const le = Buffer.from(text, 'utf16le');
  const be = Buffer.from(le).swap16();
  const cases = [
    ['UTF-8', u8], ['UTF-8 with its mark', [0xef, 0xbb, 0xbf, ...u8]],
    ['UTF-16 LE', le], ['UTF-16 LE with its mark', [0xff, 0xfe, ...le]],
    ['UTF-16 BE', be], ['UTF-16 BE with its mark', [0xfe, 0xff, ...be]]
  ];
  for (const [what, bytes] of cases) assert.equal(P.decodeText(Uint8Array.from(bytes)), text, what);
  // Only the mark tells a text without Latin letters apart.
  const cjk = Buffer.from('日本語のうた', 'utf16le');
  assert.equal(P.decodeText(Uint8Array.from([0xff, 0xfe, ...cjk])), '日本語のうた');
  assert.equal(P.decodeText(Uint8Array.from([0xfe, 0xff, ...Buffer.from(cjk).swap16()])), '日本語のうた');
  // Bytes that are not UTF-8 are the single-byte text older programs write.
  assert.equal(P.decodeText(Uint8Array.from([0x43, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x35])), 'Caf\u00e9 \u20ac5');
  // Views over a larger buffer and plain buffers read only their own bytes.
  const big = Buffer.concat([Buffer.from('xx'), u8, Buffer.from('yy')]);
  assert.equal(P.decodeText(new Uint8Array(big.buffer, big.byteOffset + 2, u8.length)), text);
  assert.equal(P.decodeText(Uint8Array.from(u8).buffer), text);
  assert.equal(P.decodeText(new Uint8Array(0)), '');
});

test('csvToGrid: delimiter, quotes, BOM, line ends and blank rows', () => {
  assert.deepEqual(P.csvToGrid('a;b;c\r\n1;"x, ""y""\nz";3\r\n\r\n;;\n4;5;6'),
    [['a', 'b', 'c'], ['1', 'x, "y"\nz', '3'], ['4', '5', '6']]);
  assert.deepEqual(P.csvToGrid('\ufeffa\tb\n1\t2\r3\t4'), [['a', 'b'], ['1', '2'], ['3', '4']]);
  // Equal counts: comma first, then semicolon.
  assert.deepEqual(P.csvToGrid('a,b;c\n'), [['a', 'b;c']]);
  assert.deepEqual(P.csvToGrid('a;b\tc\n'), [['a', 'b\tc']]);
  assert.deepEqual(P.csvToGrid('only'), [['only']]);
  assert.deepEqual(P.csvToGrid('x,"a""b"c'), [['x', 'a"bc']]);
  assert.deepEqual(P.csvToGrid(''), []);
});

function sheetGrid(file) {
  const wb = XLSX.read(fs.readFileSync(path.join(FIX, file)));
  return XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { header: 1, raw: true, defval: '' });
}

test('run sheets written by LibreOffice (xlsx, CSV, semicolon CSV, with a BOM) read the same', () => {
  const csv = fs.readFileSync(path.join(FIX, 'run-sheet.csv'), 'utf8');
  const semi = fs.readFileSync(path.join(FIX, 'run-sheet-semicolon.csv'), 'utf8');
  const sets = {
    xlsx: P.gridToRows(sheetGrid('run-sheet.xlsx')),
    csv: P.csvRows(csv),
    semicolon: P.csvRows(semi),
    bom: P.csvRows('\ufeff' + semi)
  };
  for (const [name, set] of Object.entries(sets)) {
    assert.equal(set.title, 'Sunday Service, 3 March', name);
    const res = P.normaliseRows(set.rows, { baseDate: new Date(2030, 0, 1) });
    const got = res.items.map((i) => [i.title, clock(i.plannedStart), i.durationSec, i.speaker, i.overtime, i.header]);
    assert.deepEqual(got, [
      ['Welcome', '3 9:30', 300, 'Anna Berg', undefined, undefined],
      ['Worship', '3 9:35', 1200, 'Band', undefined, undefined],
      ['Sermon', '3 9:55', 2100, 'Rev. Lee', false, { text: 'Teaching', color: '#16a34a' }],
      ['Closing prayer', '3 10:30', 600, '', undefined, undefined]
    ], name);
    assert.equal(new Date(res.items[0].plannedStart).getMonth(), 2, name);
    assert.equal(res.items[1].description, 'Songs "Amazing Grace", then two more', name);
    assert.deepEqual(res.warnings, [
      'Found 1 section heading. Check them in the list below; you can change their colours.',
      '"Closing prayer": no duration given \u2014 using 10 min.'
    ], name);
    assert.deepEqual(res.columns, { date: 'Date', time: 'Start', title: 'Item', duration: 'Length',
      description: 'Notes', overtime: 'Run over', kind: 'Type', color: 'Colour', speaker: 'Speaker' }, name);
  }
});

test('grid to rows: heading row, title above it, blank and repeated names', () => {
  const grid = [['', 'Big Day'], ['second line'], ['Start', '', 'Item', 'Length', 'Item'], ['9:00', 'x', 'A', 5, 'B'], ['9:05']];
  assert.deepEqual(P.headerRow(grid), { idx: 2, score: 3 });
  assert.deepEqual(P.gridToRows(grid), {
    title: 'Big Day',
    rows: [{ Start: '9:00', 'Column 2': 'x', Item: 'B', Length: 5 }, { Start: '9:05', 'Column 2': '', Item: '', Length: '' }]
  });
  assert.deepEqual(P.headerRow([['a'], ['b']]), { idx: 0, score: 0 });
  assert.equal(P.gridToRows([['Time', 'Title'], ['9:00', 'A']]).title, '');
  // A grid without a real heading row is read as typed lines.
  const lines = P.tableRows([['Running order'], ['9:00', 'Welcome'], ['9:15', 'Talk', '(20 min)']]);
  assert.equal(lines.title, 'Running order');
  assert.deepEqual(lines.rows.map((r) => [r.Time, r.Title, r.Duration]), [['9:00', 'Welcome', ''], ['9:15', 'Talk', '20 min']]);
});

const base = { baseDate: new Date(2024, 5, 1) };
const starts = (res) => res.items.map((i) => clock(i.plannedStart));

test('normaliseRows: durations from gaps, defaults and past midnight', () => {
  const r = P.normaliseRows([{ Time: '22:00', Title: 'A' }, { Time: '23:00', Title: 'B' }, { Time: '00:30', Title: 'C' }], base);
  assert.deepEqual(starts(r), ['1 22:00', '1 23:00', '2 0:30']);
  assert.deepEqual(r.items.map((i) => i.durationSec), [3600, 5400, 600]);
  assert.deepEqual(r.warnings, ['"C": no duration given \u2014 using 10 min.']);
  // Items without a start follow the one before; custom default duration.
  const f = P.normaliseRows([{ Time: '9:00', Title: 'A', Mins: '30' }, { Title: 'B', Speaker: 'S' }, { Title: '', Mins: 5 }],
    { baseDate: base.baseDate, defaultDurationMin: 15 });
  assert.deepEqual(starts(f), ['1 9:00', '1 9:30', '1 9:45']);
  assert.deepEqual(f.items.map((i) => [i.title, i.durationSec]), [['A', 1800], ['B', 900], ['Item 3', 300]]);
  // End column gives the duration, across midnight too.
  const e = P.normaliseRows([{ From: '23:30', To: '00:15', Title: 'Late' }, { From: '9:00', To: '9:45', Title: 'X' }], base);
  assert.deepEqual(e.items.map((i) => i.durationSec), [2700, 2700]);
});

test('normaliseRows: afternoon guess for document times', () => {
  const rows = ['10:00', '11:30', '1:00', '2:15'].map((t, i) => ({ Time: t, Title: 'T' + i, Duration: '15' }));
  assert.deepEqual(starts(P.normaliseRows(rows, { ...base, guessPm: true })), ['1 10:00', '1 11:30', '1 13:00', '1 14:15']);
  assert.deepEqual(starts(P.normaliseRows(rows, base)), ['1 10:00', '1 11:30', '2 1:00', '2 2:15']);
  const zero = [{ Time: '10:00', Title: 'A', Duration: 5 }, { Time: '01:00', Title: 'B', Duration: 5 }];
  assert.deepEqual(starts(P.normaliseRows(zero, { ...base, guessPm: true })), ['1 10:00', '2 1:00']);
  // A range whose end lies after its start moves to the afternoon as a whole.
  const range = P.normaliseRows([{ Time: '11:00', Title: 'A', Duration: 60 }, { Time: '1:00', End: '2:30', Title: 'B' }],
    { ...base, guessPm: true });
  assert.deepEqual(starts(range), ['1 11:00', '1 13:00']);
  assert.equal(range.items[1].durationSec, 5400);
  const long = P.normaliseRows([{ Time: '11:00', End: '1:00', Title: 'A' }], { ...base, guessPm: true });
  assert.equal(long.items[0].durationSec, 7200);
});

test('normaliseRows: dates, day-first, serial times and a daylight-saving day', () => {
  const r = P.normaliseRows([
    { Date: '03/04/2024', Time: '9:00', Title: 'A', Duration: 10 },
    { Time: '9:30', Title: 'B', Duration: 10 },
    { Date: '31/03/2024', Time: '10:00', Title: 'Clock change', Duration: 10 }
  ], base);
  assert.deepEqual(r.items.map((i) => new Date(i.plannedStart).toString().slice(0, 21)),
    ['Wed Apr 03 2024 09:00', 'Wed Apr 03 2024 09:30', 'Sun Mar 31 2024 10:00']);
  const us = P.normaliseRows([{ Date: '03/04/2024', Time: '9:00', Title: 'A', Duration: 10 }], { ...base, dayFirst: false });
  assert.equal(us.items[0].plannedStart, local(2024, 3, 4, 9, 0));
  const s = P.normaliseRows([{ Time: 45354.75, Title: 'Serial' }, { Time: '2024-03-03 19:00', Title: 'Text' }], base);
  assert.deepEqual(s.items.map((i) => i.plannedStart), [local(2024, 3, 3, 18, 0), local(2024, 3, 3, 19, 0)]);
  const dt = P.normaliseRows([{ When: '2024-07-01 08:15', Title: 'A', Duration: 5 }], base);
  assert.equal(dt.items[0].plannedStart, local(2024, 7, 1, 8, 15));
});

test('normaliseRows: headings, timing, overtime and warnings', () => {
  const r = P.normaliseRows([
    { Time: '', Title: 'Opening', Type: 'Section', Colour: '' },
    { Time: '9:00', Title: 'A', Type: '', Colour: '', Timing: 'Fixed', Overtime: 'no' },
    { Time: '', Title: 'Part two', Type: '', Colour: '' },
    { Time: '9:30', Title: '', Type: '', Colour: '' },
    { Time: '2400', Title: 'Bad', Type: 'heading', Colour: 'navy', Timing: 'clock' },
    { Time: '9:75', Title: 'Worse', Type: '', Colour: '', Timing: 'yes' }
  ], base);
  assert.deepEqual(r.items.map((i) => [i.title, i.timing, i.overtime, i.header && i.header.text, i.header && i.header.color]), [
    ['A', 'clock', false, 'Opening', '#3b82f6'],
    ['Item 2', 'countdown', undefined, 'Part two', '#7c3aed'],
    // Its start follows the item before, so its clock timing holds.
    ['Worse', 'clock', undefined, 'Bad', '#1e3a8a']
  ]);
  assert.deepEqual(r.warnings, [
    'Found 3 section headings. Check them in the list below; you can change their colours.',
    'Row 7: could not read the start time "9:75".',
    '"Item 2": no duration given \u2014 using 10 min.',
    '"Worse": no duration given \u2014 using 10 min.'
  ]);
  const t = P.normaliseRows([{ Slot: '9:00', Length: 'ages' }, { Slot: '9:10', Length: 'x' }], base);
  assert.equal(t.warnings[0], 'No "Title" column found \u2014 using "Slot" as the title.');
  assert.equal(t.warnings[1], 'Row 2: could not read the duration "ages".');
  assert.deepEqual(P.normaliseRows([], base).warnings, ['No programme items were found in the file.']);
  assert.deepEqual(P.normaliseRows([{ Title: '' }], base).items, []);
});

test('lineToRow reads typed lines', () => {
  const cases = [
    ['9:00\u20139:45 Welcome \u2013 John Smith (45 min)', { time: '9:00', end: '9:45', title: 'Welcome', speaker: 'John Smith', duration: '45 min', notes: '' }],
    ['Psalm 23', { title: 'Psalm 23' }],
    ['Welcome ........ 9:30', { time: '9:30', title: 'Welcome' }],
    ['Lunch 1:00 pm', { time: '1:00 pm', title: 'Lunch' }],
    ['Lunch 1:00', { title: 'Lunch 1:00' }],
    ['Lunch\t1:00', { time: '1:00', title: 'Lunch' }],
    ['1. 12 noon - 1pm Lunch break', { time: '12:00', end: '1pm', title: 'Lunch break' }],
    ['\u2022 Prayer (Rev. Smith)', { title: 'Prayer', notes: 'Rev. Smith' }],
    ['- Talk | Dr Who | Room 2 1 hr 30 mins', { title: 'Talk', speaker: 'Dr Who \u2013 Room 2', duration: '1 hr 30 mins' }],
    ['10am Coffee___________Ann', { time: '10am', title: 'Coffee', speaker: 'Ann' }],
    ['Closing at midday', { time: '12:00', title: 'Closing at' }],
    ['9:00 to 10:30: Workshop    Team A', { time: '9:00', end: '10:30', title: 'Workshop', speaker: 'Team A' }],
    ['Version 2.10.5 notes', { title: 'Version 2.10.5 notes' }]
  ];
  const blank = { time: '', end: '', title: '', speaker: '', duration: '', notes: '' };
  for (const [line, want] of cases) assert.deepEqual(P.lineToRow(line), { ...blank, ...want }, line);
});

test('linesToRows: preamble title, date lines, page numbers and columns', () => {
  const set = P.linesToRows([
    'Annual Meeting', 'Agenda of the day', '', 'Saturday, 4 May 2024',
    '9:00 Registration', '9:30 Keynote \u2013 Ada (45 min)', 'Page 1 of 2', '3',
    'Sunday 5 May 2024', '10:00 Walk', 'x'.repeat(81), 'Farewell (all)'
  ]);
  assert.equal(set.title, 'Annual Meeting');
  assert.deepEqual(set.rows, [
    { Date: '4 May 2024', Time: '9:00', Title: 'Registration', Speaker: '', Duration: '', Notes: '' },
    { Date: '4 May 2024', Time: '9:30', Title: 'Keynote', Speaker: 'Ada', Duration: '45 min', Notes: '' },
    { Date: '', Time: '', Title: 'Sunday 5 May 2024', Speaker: '', Duration: '', Notes: '' },
    { Date: '5 May 2024', Time: '10:00', Title: 'Walk', Speaker: '', Duration: '', Notes: '' },
    { Date: '', Time: '', Title: 'Farewell', Speaker: '', Duration: '', Notes: 'all' }
  ]);
  const res = P.normaliseRows(set.rows, base);
  assert.deepEqual(res.items.map((i) => [i.title, clock(i.plannedStart), i.header && i.header.text]), [
    ['Registration', '4 9:00', undefined], ['Keynote', '4 9:30', undefined], ['Walk', '5 10:00', 'Sunday 5 May 2024'],
    ['Farewell', '5 10:10', undefined]
  ]);
  const plain = P.linesToRows(['Songs', 'Prayer']);
  assert.deepEqual(plain, { rows: [{ Title: 'Songs' }, { Title: 'Prayer' }], title: '' });
});

test('withPreamble puts the date on the first full row and takes a title', () => {
  const set = { rows: [{ Time: '', Title: 'x' }, { Time: '9:00', Title: 'A' }, { Time: '9:30', Title: 'B' }], title: '' };
  P.withPreamble(set, ['', 'Spring Conference', 'Friday 12th April 2024', 'later line']);
  assert.equal(set.title, 'Spring Conference');
  assert.deepEqual(set.rows.map((r) => r.Date), [undefined, '12th April 2024', undefined]);
  const dated = { rows: [{ Date: '', Time: '9:00', Title: 'A' }], title: 'Kept' };
  P.withPreamble(dated, ['Other', '1 June 2024']);
  assert.deepEqual(dated, { rows: [{ Date: '', Time: '9:00', Title: 'A' }], title: 'Kept' });
});

const run = (str, x, y, w, h = 10) => ({ str, x, y, w, h });

test('textItemsToLines groups runs into lines and cells', () => {
  const lines = P.textItemsToLines([
    run('World', 43, 699, 25), run('Hello', 10, 700, 30), run('  ', 80, 700, 5), run('Far', 200, 700.5, 20),
    run('Next', 10, 680, 20), run('line', 31, 680, 20)
  ]);
  assert.equal(lines.length, 2);
  assert.deepEqual(lines[0].cells, [{ x: 10, end: 68, text: 'Hello World' }, { x: 200, end: 220, text: 'Far' }]);
  assert.deepEqual(lines[1].cells, [{ x: 10, end: 51, text: 'Nextline' }]);
  assert.equal(lines[0].y, 700.5);
});

test('pdfRows builds columns under a heading line and joins wrapped titles', () => {
  const page1 = P.textItemsToLines([
    run('Retreat Day', 50, 800, 80), run('Saturday 6 July 2024', 50, 780, 120),
    run('Time', 50, 740, 30), run('Session', 120, 740, 50), run('Speaker', 300, 740, 40),
    run('9:00', 50, 720, 25), run('Morning prayer and', 120, 720, 110), run('Sam', 300, 720, 20),
    run('reflection', 120, 708, 60),
    run('9:30', 50, 690, 25), run('Breakfast', 120, 690, 60),
    run('1', 300, 40, 6)
  ]);
  const page2 = P.textItemsToLines([
    run('10:15', 50, 800, 30), run('Walk', 120, 800, 30), run('Kim', 300, 800, 20)
  ]);
  const set = P.pdfRows([page1, page2]);
  assert.equal(set.title, 'Retreat Day');
  assert.deepEqual(set.rows, [
    { Time: '9:00', Session: 'Morning prayer and reflection', Speaker: 'Sam', Date: '6 July 2024' },
    { Time: '9:30', Session: 'Breakfast', Speaker: '' },
    { Time: '10:15', Session: 'Walk', Speaker: 'Kim' }
  ]);
  const res = P.normaliseRows(set.rows, { ...base, guessPm: true });
  assert.deepEqual(res.items.map((i) => [i.title, clock(i.plannedStart), i.speaker]),
    [['Morning prayer and reflection', '6 9:00', 'Sam'], ['Breakfast', '6 9:30', ''], ['Walk', '6 10:15', 'Kim']]);
  // Without any heading line the text is read as typed lines.
  const loose = P.pdfRows([P.textItemsToLines([run('9:00', 10, 100, 20), run('Open', 60, 100, 30)])]);
  assert.deepEqual(loose.rows, [{ Time: '9:00', Title: 'Open' }]);
});

test('parseJSON reads programme files back whole, and other lists as rows', () => {
  const file = {
    app: 'halvicor-countdown', version: 1, title: 'Gala',
    items: [
      { title: 'Doors', description: ' in ', speaker: ' Host ', plannedStart: local(2024, 5, 1, 19, 0), durationSec: 0.4,
        timing: 'clock', overtime: false, look: 'big', looks: { out2: 'cues', bad: 5 },
        header: { text: 'Act 1', color: 'RED' } },
      { title: 'Show', durationSec: 1799.6, timing: 'clock', overtime: true, header: { text: 'Act 2' } },
      { title: 'Bows', durationSec: 60, header: { text: '' } }
    ],
    timelines: [[{ id: 'c1', at: 0 }], [], null]
  };
  const res = P.parseJSON(JSON.stringify(file, null, 2), {});
  assert.equal(res.title, 'Gala');
  assert.deepEqual(res.warnings, []);
  assert.deepEqual(res.items, [
    { id: 'i1', title: 'Doors', description: 'in', speaker: 'Host', plannedStart: local(2024, 5, 1, 19, 0), durationSec: 1,
      timing: 'clock', overtime: false, look: 'big', looks: { out2: 'cues' },
      header: { text: 'Act 1', color: '#dc2626' }, cues: [{ id: 'c1', at: 0 }] },
    { id: 'i2', title: 'Show', description: '', speaker: '', plannedStart: null, durationSec: 1800, timing: 'countdown',
      overtime: true, header: { text: 'Act 2', color: '#3b82f6' } },
    { id: 'i3', title: 'Bows', description: '', speaker: '', plannedStart: null, durationSec: 60, timing: 'countdown' }
  ]);
  // One element without durationSec sends the whole list through the table rules.
  const rows = P.parseJSON(JSON.stringify({ name: 'Plan', programme: [{ title: 'A', durationSec: 60 }, { title: 'B', Time: '9:00' }] }), base);
  assert.equal(rows.title, 'Plan');
  assert.deepEqual(rows.items.map((i) => [i.title, i.durationSec]), [['A', 600], ['B', 600]]);
  assert.deepEqual(P.parseJSON('[{"title":"X","durationSec":5}]').items.map((i) => i.title), ['X']);
  assert.deepEqual(P.parseJSON('{"items":{}}', base).warnings, ['No programme items were found in the file.']);
  assert.throws(() => P.parseJSON('{not json', {}), SyntaxError);
  assert.throws(() => P.parseJSON('null', {}), TypeError);
});

test('itemsToGrid writes the template layout and reads back through a real workbook', () => {
  const items = [
    { id: 'a', title: 'Welcome', description: 'Doors open', speaker: 'Ann', plannedStart: local(2024, 3, 31, 9, 30),
      durationSec: 300, timing: 'clock', header: { text: 'Morning', color: '#0d9488' } },
    { id: 'b', title: 'Talk', description: '', speaker: 'Bo', plannedStart: local(2024, 3, 31, 9, 35) + 15000,
      durationSec: 3725, timing: 'countdown', overtime: false },
    { id: 'c', title: 'Break', description: '', speaker: '', plannedStart: local(2024, 3, 31, 10, 37),
      durationSec: 600, timing: 'countdown', header: { text: 'Later', color: '#db2777' } }
  ];
  const grid = P.itemsToGrid(items, 'Spring Day');
  assert.deepEqual(grid.slice(0, 5), [
    ['Spring Day'],
    ['Date', 'Time', 'Title', 'Duration', 'Timer', 'Speaker', 'Description', 'Run over', 'Type', 'Colour'],
    ['', '', 'Morning', '', '', '', '', '', 'Header', '#0d9488'],
    ['2024-03-31', '09:30', 'Welcome', 5, 'Clock', 'Ann', 'Doors open', '', '', ''],
    ['2024-03-31', '09:35:15', 'Talk', '1:02:05', 'Zivoridor', 'Bo', '', 'No', '', '']
  ]);
  assert.deepEqual(P.itemsToGrid([{ title: 'x', durationSec: 0 }])[1], ['', '', 'x', '', 'Zivoridor', '', '']);

  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(grid), 'Programme');
  const back = XLSX.read(XLSX.write(wb, { type: 'buffer', bookType: 'xlsx' }));
  const g2 = XLSX.utils.sheet_to_json(back.Sheets.Programme, { header: 1, raw: true, defval: '' });
  const set = P.gridToRows(g2);
  assert.equal(set.title, 'Spring Day');
  const res = P.normaliseRows(set.rows, base);
  const strip = (i) => ({ title: i.title, description: i.description, speaker: i.speaker, plannedStart: i.plannedStart,
    durationSec: i.durationSec, timing: i.timing, overtime: i.overtime, header: i.header });
  assert.deepEqual(res.items.map(strip), items.map(strip));
});
