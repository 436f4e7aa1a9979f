'use strict';
// The contact import's light .xlsx reader gives exactly the rows SheetJS gives, on files written
// by SheetJS and LibreOffice and on hand-changed sheet XML; what it does not know goes to SheetJS.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');

const X = require('../../node_modules/@e965/xlsx/dist/xlsx.full.min.js');
const SR = require('../../ui-dist/lib/sheetrows.js');

function book(cells, opts = {}) {
  const ws = opts.origin ? X.utils.aoa_to_sheet([[]]) : X.utils.aoa_to_sheet(cells);
  if (opts.origin) X.utils.sheet_add_aoa(ws, cells, { origin: opts.origin });
  if (opts.edit) opts.edit(ws);
  const wb = X.utils.book_new();
  X.utils.book_append_sheet(wb, ws, 'People');
  if (opts.second) X.utils.book_append_sheet(wb, X.utils.aoa_to_sheet([['other', '0201234567']]), 'Other');
  return new Uint8Array(X.write(wb, { type: 'array', bookType: 'xlsx', bookSST: !!opts.sst, compression: !!opts.zip, cellStyles: true }));
}
// The same file with its first sheet's XML rewritten.
function rewrite(bytes, fn, name = 'xl/worksheets/sheet1.xml') {
  const cfb = X.CFB.read(bytes, { type: 'buffer' });
  const e = X.CFB.find(cfb, '/' + name);
  const xml = fn(Buffer.from(e.content).toString('utf8'));
  e.content = Buffer.from(xml, 'utf8');
  e.size = e.content.length;
  return new Uint8Array(X.CFB.write(cfb, { type: 'buffer', fileType: 'zip' }));
}

const PEOPLE = [['Name', 'Mobile'], ['Ama Mensah', '024 123 4567'], ['', ''], ['Kofi & "Yaw"', '+233 20 765 4321'], ['Élodie <b>', '0044 20 7946 0958']];
const typed = (ws) => {
  ws.C1 = { t: 'n', v: 241234567, z: '0000000000' };
  ws.C2 = { t: 'n', v: 233241234567 };
  ws.C3 = { t: 'n', v: 3.14159 };
  ws.C4 = { t: 'n', v: 45292, z: 'yyyy-mm-dd' };
  ws.C5 = { t: 'b', v: true };
  ws.D1 = { t: 'e', v: 0x2A };
  ws.D2 = { t: 's', v: 'ab', f: '"a"&"b"' };
  ws.D3 = { t: 'n', v: 12.5, z: '0.00' };
  ws['!ref'] = 'A1:D5';
};

test('light reader: the same rows as SheetJS, and taken for every plain .xlsx', () => {
  const base = book(PEOPLE);
  const cases = [
    ['text cells', base],
    ['inline strings', rewrite(base, (x) => x.replace(/t="str"><v>([^<]*)<\/v>/g, 't="inlineStr"><is><t>$1</t></is>'))],
    ['rich text with a phonetic run', rewrite(book(PEOPLE, { sst: true }), (x) => x.replace('<si><t>Ama Mensah</t></si>',
      '<si><r><t>Ama </t></r><r><rPr><b/></rPr><t xml:space="preserve">Mensah</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si>'), 'xl/sharedStrings.xml')],
    ['shared strings, deflated', book(PEOPLE, { sst: true, zip: true })],
    ['numbers, formats, dates, booleans, errors, formula text', book(PEOPLE, { edit: typed, sst: true })],
    ['data from B3', book(PEOPLE, { origin: 'B3' })],
    ['two sheets: the first is read', book(PEOPLE, { second: true })],
    ['no dimension: range from the cells', rewrite(book(PEOPLE, { origin: 'C2' }), (x) => x.replace(/<dimension[^>]*\/>/, ''))],
    ['a dimension narrower than the data', rewrite(base, (x) => x.replace(/<dimension ref="[^"]*"/, '<dimension ref="A1:A3"'))],
    ['cells without references', rewrite(base, (x) => x.replace(/ r="[A-Z]+\d+"/g, ''))],
    ['prefixed tags', rewrite(base, (x) => x.replace(/<(\/?)(sheetData|row|c|is|t|v)\b/g, '<$1x:$2'))],
    ['entities and escapes', rewrite(base, (x) => x.replace('Ama Mensah', 'Ama &#x41;&#66;_x0043_ &amp;amp;'))],
  ];
  const lo = path.join(__dirname, '../fixtures/hub/people.xlsx');
  if (fs.existsSync(lo)) cases.push(['written by LibreOffice', new Uint8Array(fs.readFileSync(lo))]);
  cases.push(['Calc: General number cells, Text cells', new Uint8Array(fs.readFileSync(path.join(__dirname, '../fixtures/import/contacts-numbers.xlsx')))]);
  for (const [what, bytes] of cases) {
    const fast = SR.xlsx(bytes, X);
    assert.ok(Array.isArray(fast), what + ': the light road was taken');
    assert.deepEqual(fast, SR.viaSheetJS(bytes, X), what);
  }
  // Checks that the rewrites above changed what they claim.
  assert.deepEqual(SR.xlsx(book(PEOPLE, { edit: typed, sst: true }), X)[0], ['Name', 'Mobile', '0241234567', '']);
  const sheetXml = (bytes, name) => Buffer.from(X.CFB.find(X.CFB.read(bytes, { type: 'buffer' }), '/' + name).content).toString('utf8');
  assert.match(sheetXml(cases[1][1], 'xl/worksheets/sheet1.xml'), /t="inlineStr"><is><t>Ama Mensah/);
  assert.match(sheetXml(cases[2][1], 'xl/sharedStrings.xml'), /<rPh/);
  assert.equal(SR.xlsx(cases[2][1], X)[1][0], 'Ama Mensah', 'rich text read without its phonetic run');
});

test('light reader: other files and unknown constructs go to SheetJS', () => {
  const csv = new Uint8Array(Buffer.from('Name,Phone\nAma,0241234567\n'));
  const xls = new Uint8Array(X.write(X.read(csv, { type: 'array' }), { type: 'array', bookType: 'xls' }));
  const ods = new Uint8Array(X.write(X.read(csv, { type: 'array' }), { type: 'array', bookType: 'ods' }));
  const d1904 = rewrite(book(PEOPLE), (x) => x.replace('<workbookPr', '<workbookPr date1904="1"'), 'xl/workbook.xml');
  const dateCell = rewrite(book(PEOPLE), (x) => x.replace(/<c r="A2"([^>]*) t="str"><v>Ama Mensah<\/v><\/c>/, '<c r="A2"$1 t="d"><v>2024-01-02</v></c>'));
  assert.deepEqual(SR.viaSheetJS(dateCell, X)[1], ['45293', '024 123 4567'], 'the date cell is in the file');
  for (const [what, bytes] of [['csv', csv], ['xls', xls], ['ods', ods], ['1904 dates', d1904], ['a date cell', dateCell]]) {
    assert.equal(SR.xlsx(bytes, X), null, what);
    assert.deepEqual(SR.read(bytes, X), SR.viaSheetJS(bytes, X), what);
  }
  assert.deepEqual(SR.read(csv, X), [['Name', 'Phone'], ['Ama', '0241234567']]);
});

test('light reader: a formula text with a value tag carrying attributes, as Excel writes it', () => {
  // Excel writes xml:space="preserve" on the value of a formula whose text starts or ends with a space.
  const bytes = rewrite(book(PEOPLE), (x) => x
    .replace(/<c r="B2"([^>]*) t="str"><v>024 123 4567<\/v><\/c>/, '<c r="B2"$1 t="str"><f>" 024 123 4567"</f><v xml:space="preserve"> 024 123 4567</v></c>')
    .replace(/<c r="A2"([^>]*) t="str"><v>Ama Mensah<\/v><\/c>/, '<c r="A2"$1 t="str"><f>"Ama Mensah "</f><v xml:space="preserve">Ama Mensah </v></c>'));
  assert.match(Buffer.from(X.CFB.find(X.CFB.read(bytes, { type: 'buffer' }), '/xl/worksheets/sheet1.xml').content).toString('utf8'), /<v xml:space="preserve"> 024/);
  const fast = SR.xlsx(bytes, X);
  assert.deepEqual(fast[1], ['Ama Mensah ', ' 024 123 4567']);
  assert.deepEqual(fast, SR.viaSheetJS(bytes, X));
});
