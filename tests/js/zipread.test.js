'use strict';
// The bounded zip walk on packages made as an attacker would make them (listed sizes too small
// and too large, a cut stream, one part listed again and again, a ZIP64 size, a bomb), for
// .xlsx, .ods and .docx: each is refused with its problem named, quickly, before anything is
// allocated at the listed size; the good fixtures unpack to what SheetJS reads from them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const X = require('../../node_modules/@e965/xlsx/dist/xlsx.full.min.js');
const Z = require('../../ui-dist/lib/zipread.js');
const { hostileFiles, zip, parts } = require('../fixtures/import/hostile.js');

// Every part of a package unpacked, as the readers do.
async function unpackAll(bytes) {
  const files = Z.entries(new Uint8Array(bytes));
  const out = {};
  for (const f of files) out[f.name] = Buffer.from(await Z.inflate(f));
  return out;
}

test('hostile packages are refused with the problem named', async () => {
  for (const [label, , bytes, problem] of hostileFiles()) {
    const t = Date.now();
    await assert.rejects(unpackAll(bytes), (e) => {
      assert.ok(e.message.includes(problem), `${label}: ${e.message}`);
      return true;
    }, label);
    assert.ok(Date.now() - t < 10000, label + ' refused in time');
  }
});

test('good packages unpack to their parts, also repacked by the small writer', async () => {
  for (const kind of ['xlsx', 'ods', 'docx']) {
    const want = Object.fromEntries(parts(kind).map((f) => [f.name, f.data]));
    const file = path.join(__dirname, '../fixtures/import', { xlsx: 'runsheet-times.xlsx', ods: 'runsheet-times.ods', docx: 'runsheet.docx' }[kind]);
    assert.deepEqual(await unpackAll(fs.readFileSync(file)), want, kind);
    assert.deepEqual(await unpackAll(zip(parts(kind))), want, kind + ' repacked');
    // An honest ZIP64 end record (count and directory offset there) reads the same.
    assert.deepEqual(await unpackAll(zip(parts(kind), { zip64end: true })), want, kind + ' with a ZIP64 end record');
  }
  // A stored package (SheetJS's own writer) and what repack makes read as SheetJS reads them.
  const bytes = fs.readFileSync(path.join(__dirname, '../fixtures/import/runsheet-times.xlsx'));
  const again = await Z.repack(X, new Uint8Array(bytes));
  const rows = (b) => { const wb = X.read(b, { type: 'array' }); return X.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { header: 1 }); };
  assert.deepEqual(rows(again), rows(bytes));
  assert.equal(Z.entries(new Uint8Array(Buffer.from('Name,Phone\n'))), null, 'not a zip');
});
