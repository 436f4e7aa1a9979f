// The document reader's bounds under node, on documents made as an attacker makes them: an
// entity bomb with and without a body, a paragraph or a document of too many elements, a
// paragraph of megabytes of text, a PDF whose page unpacks past the bound. The good documents
// and PDFs are read in tests/browser/page_docread.test.mjs and in the real app.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const DocRead = require('../../ui-dist/lib/docread.js');
const { bomb, docOf, docxRaw, pagesPdf } = require('../fixtures/import/hostile-docs.js');

const refusal = (p) => p.then((r) => assert.fail('read: ' + JSON.stringify(r).slice(0, 200)), (e) => [e.message, !!e.readProblem]);

test('docx: refused before any parse, or read up to the bound', async () => {
  const DTD = 'it holds a document type declaration, which these files never do';
  const cases = [
    ['entity bomb without a body', bomb(false), DTD],
    ['entity bomb in the body', bomb(true), DTD],
    ['one paragraph of 250,000 runs', docxRaw(docOf('<w:p>', '<w:r><w:t>a</w:t></w:r>', 250000, '</w:p>')), 'one of its paragraphs or table rows is too long to be read'],
    ['2 million paragraphs', docxRaw(docOf('', '<w:p/>', 2010000, '')), 'one of its parts holds too many elements to be read']
  ];
  for (const [label, bytes, want] of cases) assert.deepEqual(await refusal(DocRead.docx(bytes)), [want, true], label);

  // A paragraph of 5 MB of text gives a line no longer than the bound, and the rest of the
  // document still reads; so does a table cell.
  const text = await DocRead.docx(docxRaw(docOf('<w:p><w:r><w:t>', 'x'.repeat(1000), 5000, '</w:t></w:r></w:p>')));
  const lines = text[0].rows.map((r) => r.Title || '');
  assert.ok(lines.every((l) => l.length <= DocRead.MAX_TEXT), 'cut');
  assert.ok(text[0].rows.some((r) => r.Title === 'Welcome' && r.Time === '10:00'), JSON.stringify(text[0].rows.map((r) => r.Title.slice(0, 20))));
});

test('pdf: a page that unpacks past the bound is refused before pdf.js sees it', async () => {
  const page = (size) => {
    const d = zlib.deflateSync(Buffer.concat([Buffer.from('BT /F1 12 Tf 50 800 Td (10:00 Welcome) Tj ET '), Buffer.alloc(size, 0x20)]), { level: 9 });
    return pagesPdf([d]);
  };
  assert.equal(DocRead.MAX_INFLATE, 100 * 1048576);
  DocRead.MAX_INFLATE = 16 * 1048576;
  try {
    const big = page(17 * 1048576);
    assert.ok(big.length < 1 << 16, `${big.length} bytes`);
    assert.deepEqual(await refusal(DocRead.pdf(big, {})), ['it unpacks to more than 16 MB', true]);
  } finally { DocRead.MAX_INFLATE = 100 * 1048576; }
  // Two layers of the same filter are counted through both; pictures are passed over.
  const MB = 1 << 20;
  const inner = zlib.deflateSync(Buffer.alloc(20 * MB, 0x20), { level: 9 });
  const one = (dict, data) => new Uint8Array(Buffer.concat([Buffer.from(`%PDF-1.4\n1 0 obj\n<< ${dict} >>\nstream\n`), data, Buffer.from('\nendstream\nendobj\n')]));
  assert.ok(await DocRead.inflatedSize(one('/Length 9 /Filter [/FlateDecode /FlateDecode]', zlib.deflateSync(inner)), 16 * MB) > 16 * MB, 'both layers');
  assert.equal(await DocRead.inflatedSize(one('/Subtype /Image /Filter /FlateDecode', inner), 16 * MB), 0, 'a picture');
  // A small page is counted and let through (to pdf.js, which is not here: the loader is missing).
  const small = page(1000);
  assert.ok(await DocRead.inflatedSize(new Uint8Array(small), DocRead.MAX_INFLATE) > 1000);
  assert.deepEqual(await refusal(DocRead.pdf(small, {})), ['PDF support failed to load', false]);
  assert.deepEqual(await refusal(DocRead.pdf(Buffer.from('PK\x03\x04 not a pdf'), {})), ['it is not a PDF document', true]);
});
