'use strict';
// The bounds on a contact list's or cue sheet's rows before they leave the reading worker, and
// the DTD scan over the bytes SheetJS would read (a package stored unpacked, a flat XML file).
const test = require('node:test');
const assert = require('node:assert/strict');
const RowCap = require('../../ui-dist/lib/rowcap.js');
const XmlRead = require('../../ui-dist/lib/xmlread.js');
const ZipRead = require('../../ui-dist/lib/zipread.js');
const X = require('../../node_modules/@e965/xlsx/dist/xlsx.full.min.js');
const H = require('../fixtures/import/hostile-media.js');
const fs = require('node:fs');
const path = require('node:path');

test('rows, cells and texts are bounded, with a notice only when rows were left out', () => {
  const o = { rows: 3, cells: 2, chars: 4 };
  assert.deepEqual(RowCap.cap([['ab', 'c', 'dropped'], ['\u{1F600}\u{1F600}\u{1F600}\u{1F600}\u{1F600}', 7]], o),
    { rows: [['ab', 'c'], ['\u{1F600}\u{1F600}\u{1F600}\u{1F600}', 7]], notice: '' });
  const many = Array.from({ length: 12001 }, (_, i) => ['r' + i]);
  const got = RowCap.cap(many, { rows: 10000, cells: 64, chars: 200 });
  assert.deepEqual([got.rows.length, got.rows[9999][0], got.notice], [10000, 'r9999', 'only the first 10,000 rows were read']);
  assert.deepEqual(RowCap.cap(null, o), { rows: [], notice: '' });
});

test('a DTD is found in a flat spreadsheet and in a package once unpacked; good files have none', async () => {
  const fix = (n) => new Uint8Array(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'import', n)));
  assert.equal(XmlRead.hasDtdBytes(new Uint8Array(H.fodsBomb('contacts.fods'))), true);
  assert.equal(XmlRead.hasDtdBytes(new Uint8Array(Buffer.from('<x><! doctype y></x>'))), true);
  assert.equal(XmlRead.hasDtdBytes(await ZipRead.repack(X, new Uint8Array(H.odsBomb()))), true, 'ods once unpacked');
  for (const n of ['contacts.fods', 'cues-unicode.fods']) assert.equal(XmlRead.hasDtdBytes(fix(n)), false, n);
  for (const n of ['runsheet-times.ods', 'contacts-cover.xlsx']) assert.equal(XmlRead.hasDtdBytes(await ZipRead.repack(X, fix(n))), false, n);
  assert.equal(XmlRead.hasDtdBytes(new Uint8Array(Buffer.from('<!-- a comment --><!x><!DOCTYP'))), false);
});
