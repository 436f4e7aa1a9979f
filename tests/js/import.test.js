// The desk's import reading under node: which reader each file goes to, the choice of the best
// sheet of a workbook, titles, the day/month option, and the failure texts. Workbooks are written
// by the spreadsheet library itself; documents and PDFs are covered in the real app.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const XLSX = require('@e965/xlsx');
const P = require('../../ui-dist/lib/parser.js');
const D = require('../../ui-dist/lib/desk.js');

const libs = { ProgrammeParser: P, DocRead: null, XLSX };
const textFile = (name, text) => new File([text], name);
const book = (sheets) => {
  const wb = XLSX.utils.book_new();
  for (const [name, rows] of sheets) XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array' }));
};
const fail = (p) => p.then((r) => assert.fail('read: ' + JSON.stringify(r)), (e) => e.message);
const dayMonth = (ms) => { const d = new Date(ms); return [d.getDate(), d.getMonth() + 1]; };

test('titles: the file\'s own, else the name with _ and - runs as spaces', async () => {
  const csv = 'Time,Title,Duration\n09:00,Welcome,10\n09:10,Talk,20\n';
  const r = await D.importRead(textFile('Sunday_Service-Plan.csv', csv), true, libs);
  assert.equal(r.title, 'Sunday Service Plan');
  assert.deepEqual(r.items.map((i) => [i.title, i.durationSec]), [['Welcome', 600], ['Talk', 1200]]);
  assert.equal((await D.importRead(textFile('x.csv', 'Harvest Supper\n' + csv), true, libs)).title, 'Harvest Supper');
  assert.equal((await D.importRead(textFile('run--sheet__v2.txt', csv), true, libs)).title, 'run sheet v2');

  const file = { title: 'Gala', items: [{ title: 'Opening', durationSec: 300 }] };
  assert.equal((await D.importRead(textFile('a_b.json', JSON.stringify(file)), true, libs)).title, 'Gala');
  assert.equal((await D.importRead(textFile('a_b.JSON', JSON.stringify({ items: file.items })), true, libs)).title, 'a b');
});

test('the day/month option reaches the reader', async () => {
  const csv = 'Date,Time,Title,Duration\n03/04/2026,10:00,Opening,10\n';
  const first = await D.importRead(textFile('d.csv', csv), true, libs);
  const second = await D.importRead(textFile('d.csv', csv), false, libs);
  assert.deepEqual(dayMonth(first.items[0].plannedStart), [3, 4]);
  assert.deepEqual(dayMonth(second.items[0].plannedStart), [4, 3]);
});

test('workbooks: the sheet with the most recognised columns, then items; the first among equals', async () => {
  const notes = [['Notes for the crew'], ['Arrive by 8'], ['Radio channel 3'], ['Doors at 9'], ['Tea at 11']];
  const prog = [['Spring Fair'], ['Time', 'Title', 'Duration', 'Speaker'], ['09:00', 'Welcome', 10, 'Chair'], ['09:10', 'Raffle', 5, 'Host']];
  let r = await D.importRead({ name: 'Fair.xlsx', arrayBuffer: async () => book([['Notes', notes], ['Programme', prog]]).buffer }, true, libs);
  assert.equal(r.title, 'Spring Fair');
  assert.deepEqual(r.items.map((i) => i.title), ['Welcome', 'Raffle']);

  const a = [['Time', 'Title'], ['09:00', 'First A'], ['09:30', 'Second A']];
  const b = [['Time', 'Title'], ['10:00', 'First B'], ['10:30', 'Second B']];
  r = await D.importRead({ name: 'two.ods', arrayBuffer: async () => book([['A', a], ['B', b]]).buffer }, true, libs);
  assert.deepEqual(r.items.map((i) => i.title), ['First A', 'Second A']);
  assert.equal(r.title, 'two');
});

const fixture = (name) => {
  const b = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', name));
  return { name, arrayBuffer: async () => b.buffer.slice(b.byteOffset, b.byteOffset + b.length) };
};
const ymdhm = (ms) => { const d = new Date(ms); return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()]; };

test('text files in UTF-16 and UTF-8: LibreOffice\'s "Unicode text" and the same table as CSV', async () => {
  const unicode = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', 'programme-unicode.txt'));
  const text = unicode.toString('utf16le').slice(1);
  const table = [['Ouverture – Chœur', 'Zoë Ødegård', 900], ['日本語の歌', 'ʤun, "the choir"', 1200], ['Finale 🎺', '', 600]];
  const programme = JSON.stringify({ title: 'Fête de la musique', items: [{ title: '日本語の歌', speaker: 'ʤun', durationSec: 1200 }] });
  const cases = [
    ['programme-unicode.txt', fixture('programme-unicode.txt'), table],
    ['the same table as UTF-8 CSV', textFile('fete.csv', text.replace(/\t/g, ',')), table],
    ['a programme file in UTF-16 BE', textFile('fete.json', Buffer.from(programme, 'utf16le').swap16()), [['日本語の歌', 'ʤun', 1200]]]
  ];
  for (const [what, file, items] of cases) {
    const r = await D.importRead(file, true, libs);
    assert.equal(r.title, 'Fête de la musique', what);
    assert.deepEqual(r.items.map((i) => [i.title, i.speaker, i.durationSec]), items, what);
  }
});

test('workbooks in the 1904 date system (LibreOffice xlsx, xls, ods) keep their dates', async () => {
  for (const name of ['programme-1904.xlsx', 'programme-1904.xls', 'programme-1904.ods']) {
    const r = await D.importRead(fixture(name), true, libs);
    assert.equal(r.title, 'Harvest Weekend', name);
    assert.deepEqual(r.items.map((i) => [i.title, ...ymdhm(i.plannedStart)]), [
      ['Welcome', 2026, 3, 14, 10, 0], ['Harvest hymn', 2026, 3, 14, 10, 10], ['Thanksgiving', 2026, 3, 15, 9, 30]], name);
  }
  // The same serials written by SheetJS: as they are in a 1900-dated book, the date moved on
  // in a 1904 one, the time of day left alone.
  const made = (date1904) => {
    const ws = XLSX.utils.aoa_to_sheet([['Date', 'Time', 'Title', 'Duration']]);
    ws.A2 = { t: 'n', v: 46095, z: 'dd/mm/yyyy' };
    ws.B2 = { t: 'n', v: 0.75, z: 'hh:mm' };
    ws.C2 = { t: 's', v: 'Evensong' };
    ws.D2 = { t: 'n', v: 30 };
    ws['!ref'] = 'A1:D2';
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, ws, 'S');
    if (date1904) wb.Workbook = { WBProps: { date1904: true } };
    const b = XLSX.write(wb, { bookType: 'xlsx', type: 'array' });
    return { name: 'made.xlsx', arrayBuffer: async () => b };
  };
  assert.deepEqual(ymdhm((await D.importRead(made(false), true, libs)).items[0].plannedStart), [2026, 3, 14, 18, 0]);
  assert.deepEqual(ymdhm((await D.importRead(made(true), true, libs)).items[0].plannedStart), [2030, 3, 15, 18, 0]);
});

// Run sheets typed into LibreOffice Calc (tests/fixtures/import/make-times.py): starts,
// durations and dates as time and date cells in h:mm, h:mm AM/PM, [h]:mm, [h]:mm:ss and mm:ss,
// and times and dates typed into the text columns, saved as xlsx, xls and ods, also from a
// document set to the 1904 null date.
test('time and date cells typed in LibreOffice read as the times, durations and dates shown', async () => {
  const runsheet = {
    title: 'Harvest Weekend',
    warnings: [],
    columns: { date: 'Date', time: 'Start', title: 'Title', speaker: 'Speaker', duration: 'Duration', description: 'Notes' },
    items: [
      ['Welcome', 'Ann Lee', 'Doors open at 8:30', 2026, 3, 14, 9, 0, 900],
      ['Harvest hymn', 'Choir', '13/03/2026', 2026, 3, 14, 9, 15, 2700],
      ['Notices', 'Host', '', 2026, 3, 14, 10, 0, 150],
      ['Talk', 'Dr Osei', '12:30', 2026, 3, 14, 10, 15, 4200],
      ['Lunch', '', '08:30 AM', 2026, 3, 14, 13, 30, 2700],
      ['Camp night', 'Scouts', '', 2026, 3, 15, 18, 0, 91800],
      ['Breakfast', '', '', 2026, 3, 16, 9, 30, 1800]
    ]
  };
  // The day's date typed over the item names: the guessed title column is named as shown.
  const today = new Date();
  const dated = {
    title: 'dated heading',
    warnings: ['No "Title" column found \u2014 using "14/03/2026" as the title.'],
    columns: { time: 'Start', duration: 'Length' },
    items: [
      ['Welcome', '', '', today.getFullYear(), today.getMonth() + 1, today.getDate(), 9, 0, 900],
      ['Harvest hymn', '', '', today.getFullYear(), today.getMonth() + 1, today.getDate(), 9, 15, 2700]
    ]
  };
  const jsDate = /GMT|\b(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b/;
  for (const stem of ['runsheet-times', 'runsheet-times-1904', 'dated-heading']) {
    for (const ext of ['xlsx', 'xls', 'ods']) {
      const name = `${stem}.${ext}`;
      const r = await D.importRead(fixture(name), true, libs);
      assert.doesNotMatch(JSON.stringify(r), jsDate, name);
      assert.deepEqual({
        title: r.title, warnings: r.warnings, columns: r.columns,
        items: r.items.map((i) => [i.title, i.speaker, i.description, ...ymdhm(i.plannedStart), i.durationSec])
      }, stem === 'dated-heading' ? dated : runsheet, name);
    }
  }
});

// Cells a spreadsheet program writes that LibreOffice's typing does not give: a date in the
// duration column, a span of a day or more kept as a time of day in a 1904 book.
test('time cells of other makings: a calendar date is no duration; long spans in 1904 books', async () => {
  const made = (date1904, cells) => {
    const ws = XLSX.utils.aoa_to_sheet([['Time', 'Title', 'Duration', 'Notes']]);
    Object.assign(ws, cells);
    ws['!ref'] = 'A1:D3';
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, ws, 'S');
    if (date1904) wb.Workbook = { WBProps: { date1904: true } };
    const b = XLSX.write(wb, { bookType: 'xlsx', type: 'array' });
    return { name: 'made.xlsx', arrayBuffer: async () => b };
  };
  const cells = {
    A2: { t: 'n', v: 0.375, z: 'h:mm' }, B2: { t: 's', v: 'Vigil' }, C2: { t: 'n', v: 1.5, z: 'h:mm' },
    D2: { t: 'n', v: 1.25, z: '[h]:mm' },
    A3: { t: 'n', v: 0.75, z: 'h:mm' }, B3: { t: 's', v: 'Supper' }, C3: { t: 'n', v: 46095, z: 'dd/mm/yyyy' }
  };
  for (const date1904 of [false, true]) {
    const r = await D.importRead(made(date1904, cells), true, libs);
    assert.deepEqual(r.items.map((i) => [i.title, i.durationSec, i.description]), [['Vigil', 36 * 3600, '30:00'], ['Supper', 600, '']]);
    assert.equal(r.warnings[0], `Row 3: could not read the duration "${date1904 ? '15/03/2030' : '14/03/2026'}".`);
  }
});

test('failures carry the texts the desk shows after "Could not read that file: "', async () => {
  const emptyBook = { name: 'empty.xlsx', arrayBuffer: async () => book([['Sheet1', []]]).buffer };
  const cases = [
    [textFile('old.doc', 'x'), libs, 'old .doc files are not supported. Open it in Word and save it as .docx'],
    [textFile('DOC.DOC', 'x'), libs, 'old .doc files are not supported. Open it in Word and save it as .docx'],
    [emptyBook, libs, 'The workbook is empty'],
    [textFile('plan.xlsx', 'x'), { ...libs, XLSX: null }, 'Excel support failed to load']
  ];
  for (const [file, l, want] of cases) assert.equal(await fail(D.importRead(file, true, l)), want, file.name);
  // Text that is not JSON gives the JSON reader's own message.
  assert.match(await fail(D.importRead(textFile('p.json', '{ nope'), true, libs)), /JSON/);
});

test('document tables: best candidate with the afternoon guess; none with items is a failure', async () => {
  const seen = [];
  const docs = (tables) => ({ ...libs, DocRead: { docx: (b) => { seen.push(b.length); return tables; }, pdf: async () => tables } });
  const lines = P.linesToRows(['Order of service', 'Notes follow']);
  const table = { rows: [{ Time: '11:00', Item: 'Coffee', Duration: '30' }, { Time: '2:00', Item: 'Matinee', Duration: '90' }], title: 'Saturday' };
  const file = (name) => ({ name, arrayBuffer: async () => new Uint8Array([80, 75, 3]).buffer });
  const r = await D.importRead(file('Run.DOCX'), true, docs([lines, table]));
  assert.deepEqual(seen, [3]);
  assert.equal(r.title, 'Saturday');
  // 2:00 after 11:00 reads as an afternoon time in a document table.
  assert.deepEqual(r.items.map((i) => [i.title, new Date(i.plannedStart).getHours()]), [['Coffee', 11], ['Matinee', 14]]);
  assert.equal((await D.importRead(file('run.pdf'), true, docs([table]))).items[1].title, 'Matinee');
  for (const tables of [[], [P.linesToRows([])]]) {
    assert.equal(await fail(D.importRead(file('x.pdf'), true, docs(tables))), 'no programme items were found in this document');
  }
});

test('the import formats: one list for the file field, the tour, the README and the page', () => {
  assert.equal(D.importNames(), 'Excel, CSV, Word, PDF or JSON');
  const exts = D.importAccept().split(',');
  assert.deepEqual(exts, D.IMPORT_FORMATS.flatMap((f) => f.ext));
  const readme = fs.readFileSync(path.join(__dirname, '../../README.md'), 'utf8').replace(/\s+/g, ' ');
  assert.ok(readme.includes('from an ' + D.importNames() + ' file'), 'README names the formats');
  const H = require('../../ui-dist/js/shell/help.js');
  assert.ok(H.STEPS.some((s) => s.text.includes('from ' + D.importNames() + ',')), 'the tour names them');
  const html = fs.readFileSync(path.join(__dirname, '../../ui-dist/index.html'), 'utf8');
  assert.ok(!/Excel, CSV|CSV, Excel|\.csv,\.xlsx/.test(html), 'the page carries no copy of its own');
});

test('drops: slides, pictures, or a programme by the first file', () => {
  const f = (name, type = '') => ({ name, type });
  const cases = [
    [[], 'none'],
    [[f('Deck.PPTX')], 'slides'], [[f('old.ppt')], 'slides'],
    [[f('a.png'), f('b.JPG'), f('c.webp')], 'pictures'], [[f('scan', 'image/tiff')], 'pictures'],
    [[f('run.csv'), f('a.png')], 'programme'], [[f('a.png'), f('run.csv')], 'pictures'],
    [[f('run.pdf', 'application/pdf')], 'programme']
  ];
  for (const [files, want] of cases) assert.equal(D.importDropKind(files), want, JSON.stringify(files));
});

test('the warning box lists twelve and counts the rest', () => {
  assert.equal(D.importWarningsHtml([]), '');
  const h = D.importWarningsHtml(Array.from({ length: 15 }, (_, i) => 'Row ' + (i + 1) + ' <b>'));
  assert.match(h, /^<div[^>]*><b>Please check:<\/b><ul[^>]*>/);
  const items = [...h.matchAll(/<li>(.*?)<\/li>/g)].map((m) => m[1]);
  assert.equal(items.length, 13);
  assert.equal(items[11], 'Row 12 &lt;b&gt;');
  assert.equal(items[12], '\u2026and 3 more');
});

// A run sheet typed in LibreOffice (tests/fixtures/import/richtext.fods saved as .xlsx): part-bold
// and part-italic cells (rich-text runs), "&" and "<>", a line break, accents, CJK and an emoji,
// one text used twice and a literal "_x0041_"; the shared strings are read apart from SheetJS.
test('shared strings of an .xlsx: rich text, entities, line breaks and Unicode read as typed', async () => {
  const r = await D.importRead(fixture('richtext.xlsx'), true, libs);
  assert.deepEqual(r.warnings, []);
  assert.deepEqual(r.items.map((i) => [i.title, i.speaker, i.description, i.durationSec]), [
    ['Fish & Chips <supper>', 'Zoë “Ødegård”', 'First line\nsecond line 🎺', 900],
    ['日本語の歌', 'Fish & Chips <supper>', 'leading spaces _x0041_ kept', 1200]]);
});

// A table of over a megabyte is read in pieces cut between entries: prefixed tags, runs,
// phonetic guides, entities and multi-byte text in entries all the way through.
test('a large shared-string table reads whole across its pieces', async () => {
  const n = 4000, pad = 'Ünïcode 中文 🎺 & notes '.repeat(20);
  const title = (i) => `${i}. ${pad}${i % 3 ? 'x' : '<b>'}`;
  const wb = XLSX.utils.book_new();
  // The long texts are notes: a title is cut to what the screens show.
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['Time', 'Title', 'Duration', 'Notes'],
    ...Array.from({ length: n }, (_, i) => ['09:00', 'Item ' + i, 5, 'T' + i])]), 'Run');
  const zip = XLSX.CFB.read(new Uint8Array(XLSX.write(wb, { bookType: 'xlsx', type: 'array', bookSST: true })), { type: 'array' });
  // The same table with each title made long, in the written order the cells point at.
  const entry = XLSX.CFB.find(zip, '/xl/sharedStrings.xml');
  const written = new TextDecoder().decode(entry.content).match(/<t[^>]*>[^<]*<\/t>/g).map((t) => t.replace(/<[^>]*>/g, ''));
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  const si = (s, i) => i % 4 === 1
    ? `<x:si><x:r><x:t>${esc(s.slice(0, 7))}</x:t></x:r><x:r><x:rPr/><x:t xml:space="preserve">${esc(s.slice(7))}</x:t></x:r><x:rPh sb="0" eb="1"><x:t>ふりがな</x:t></x:rPh></x:si>`
    : `<x:si><x:t>${esc(s)}</x:t></x:si>`;
  entry.content = new TextEncoder().encode('<?xml version="1.0" encoding="UTF-8"?>\n<x:sst xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' +
    written.map((s) => /^T\d+$/.test(s) ? title(+s.slice(1)) : s).map(si).join('') + '</x:sst>');
  entry.size = entry.content.length;
  assert.ok(entry.size > 2.5 * 1048576, `${entry.size} bytes`);
  const bytes = new Uint8Array(XLSX.CFB.write(zip, { fileType: 'zip', type: 'array' }));
  const r = await D.importRead({ name: 'big.xlsx', arrayBuffer: async () => bytes.buffer }, true, libs);
  assert.equal(r.items.length, n);
  r.items.forEach((it, i) => assert.equal(it.description, title(i), `item ${i}`));
});

// What one import holds at most: texts cut by code points where every road makes items, rows
// past the bound left with a warning that says so, and a CSV read no further than that.
test('bounds: titles, speakers, notes and the programme title cut whole; rows past the bound said', async () => {
  const emoji = '\u{1F3BA}';
  const long = emoji.repeat(300);
  const csv = `${'Gala '.repeat(50)}\nTime,Title,Speaker,Notes,Duration\n09:00,${long},${long},${'n'.repeat(20000)},10\n`;
  const r = await D.importRead(textFile('gala.csv', csv), true, libs);
  const it = r.items[0];
  assert.deepEqual([[...it.title].length, [...it.speaker].length, it.description.length, [...r.title].length],
    [P.MAX_TITLE, P.MAX_SPEAKER, P.MAX_NOTES, P.MAX_PROGRAMME_TITLE]);
  assert.equal(it.title, emoji.repeat(P.MAX_TITLE), 'no half of a surrogate pair');
  // A programme file and the editor's save go through the same cleaners.
  const file = JSON.stringify({ title: long, items: [{ title: long, durationSec: 60, header: { text: long } }] });
  const j = await D.importRead(textFile('p.json', file), true, libs);
  assert.deepEqual([[...j.title].length, [...j.items[0].title].length, [...j.items[0].header.text].length], [P.MAX_PROGRAMME_TITLE, P.MAX_TITLE, P.MAX_TITLE]);
  assert.equal([...D.cleanItems([{ title: long, durationSec: 60 }], {})[0].title].length, P.MAX_TITLE);

  const many = (n) => 'Time,Title,Duration\n' + Array.from({ length: n }, (_, i) => `09:00,Item ${i + 1},5`).join('\n');
  const cut = 'Only the first 10,000 rows were read.';
  for (const [label, f] of [['csv', textFile('big.csv', many(60000))],
    ['json', textFile('big.json', JSON.stringify(Array.from({ length: 10005 }, (_, i) => ({ Title: 'T' + i, Duration: 5 }))))],
    ['xlsx', { name: 'big.xlsx', arrayBuffer: async () => book([['Run', [['Time', 'Title', 'Duration'], ...Array.from({ length: 10005 }, (_, i) => ['09:00', 'R' + i, 5])]]]).buffer }]]) {
    const got = await D.importRead(f, true, libs);
    assert.equal(got.items.length, P.MAX_ROWS, label);
    assert.equal(got.warnings[0], cut, label);
  }
  // Exactly at the bound nothing is left and nothing is said.
  const full = await D.importRead(textFile('full.csv', many(P.MAX_ROWS)), true, libs);
  assert.equal(full.items.length, P.MAX_ROWS);
  assert.ok(!full.warnings.includes(cut));
  // The CSV reader stops at the bound instead of reading every row.
  assert.equal(P.csvToGrid(many(60000)).length, P.MAX_GRID + 1);
  // A warning quotes a file's text no longer than a line.
  const bad = await D.importRead(textFile('w.csv', `Time,Title,Duration\n${'x'.repeat(5000)},A,5\n`), true, libs);
  assert.ok(bad.warnings.every((w) => w.length < 200), bad.warnings.join('\n'));
});

// No library's or engine's words reach the operator: they become plain words by kind.
test('readFailure: plain words for what a library or the engine said, by kind of file', () => {
  const lib = (msg, name = 'Error') => Object.assign(new Error(msg), { library: true, name });
  const engine = (Kind, msg) => new Kind(msg);
  const cases = [
    ['a.xls', lib('cut short'), 'it is damaged (cut short)', true],
    ['a.xls', lib('XLS Record 0xfc Truncated: 1704 < 65535'), 'it is damaged (cut short)', true],
    ['a.xls', engine(TypeError, 'undefined is not an object (evaluating \'E[f].name="!MiniFAT"\')'), 'it is not a spreadsheet, or it is damaged', true],
    ['a.xlsx', lib('File is password-protected'), 'it is protected by a password', true],
    ['a.docx', engine(RangeError, 'Maximum call stack size exceeded.'), 'it is too large or too complex to be read', true],
    ['a.docx', engine(TypeError, 'x is null'), 'it is not a Word document, or it is damaged', true],
    ['a.pdf', engine(TypeError, 'x is null'), 'it is not a PDF document, or it is damaged', true],
    ['p.json', engine(SyntaxError, 'JSON Parse error: Unexpected identifier "nope"'), 'it is not a programme file (its text is not JSON)', true],
    ['m.txt', engine(TypeError, 'x'), 'it is damaged', true],
    // refused by a reader: said as it is, after the name
    ['a.docx', Object.assign(new Error('it holds a document type declaration, which these files never do'), { readProblem: true }),
      'it holds a document type declaration, which these files never do', true],
    // the readers' own messages keep going after "Could not read that file: "
    ['a.pdf', new Error('no programme items were found in this document'), 'no programme items were found in this document', false]
  ];
  for (const [name, e, text, whole] of cases) assert.deepEqual(D.readFailure(name, e), { text, whole }, `${name}: ${e.message}`);
});

test('the spreadsheet library guarded: a cut old-format workbook is said to be cut short', () => {
  const whole = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', 'runsheet-times.xls'));
  const B = D.guardBook(XLSX);
  assert.ok(B.read(new Uint8Array(whole), { type: 'array' }).SheetNames.length > 0, 'a whole file reads');
  let got = null;
  try { B.read(new Uint8Array(whole.subarray(0, Math.floor(whole.length * 0.6) + 7)), { type: 'array' }); } catch (e) { got = D.readFailure('cut.xls', e); }
  assert.deepEqual(got, { text: 'it is damaged (cut short)', whole: true });
  assert.equal(B.utils, XLSX.utils, 'the rest of the library as it is');
});
