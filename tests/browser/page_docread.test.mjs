// The document reader in headless Chromium, on documents written by LibreOffice: a run sheet
// whose table runs on over a page break, a typed programme, the PDF printed from the run sheet,
// PDFs in Japanese, Chinese and Korean fonts, a scanned page, an old .doc and damaged files.
// The reader runs here as it runs in the app's reading worker: the XML through the bounded
// reader, pdf.js in a worker of its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, readFixture } from '../fixtures/import/docread-page.mjs';

let server, browser, page;

test.before(async () => {
  server = await startServer();
  browser = await openBrowser();
  page = browser.pages()[0] || await browser.newPage();
  await page.goto(server.url);
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const read = (kind, name) => page.evaluate(readFixture, [kind, name]);

// The programme of the run sheet as both readers should see it.
const PROGRAMME = [
  { Time: '09:00', Item: 'Welcome', Speaker: 'Chair', Duration: '10', Notes: '', Date: '14 March 2026' },
  { Time: '09:10', Item: 'Keynote', Speaker: 'Dr Ada Lane University of Leeds', Duration: '45', Notes: 'Handout of 2 pages' },
  // The coffee break spans two columns; its duration and notes stay under their headings.
  { Time: '09:55', Item: 'Coffee break', Speaker: '', Duration: '20', Notes: 'Hall B' },
  // The short paragraph between the two parts of the table.
  { Time: 'Session two', Item: '', Speaker: '', Duration: '', Notes: '' },
  { Time: '10:15', Item: 'Panel discussion', Speaker: 'Panel', Duration: '40', Notes: '' },
  // The last part has no heading row of its own but the same number of cells.
  { Time: '10:55', Item: 'Closing remarks', Speaker: 'Host', Duration: '5', Notes: 'Thank-yous' }
];

test('docx: document lines, one main table over the page break, and a further table', async () => {
  const { sets, error } = await read('docx', 'runsheet.docx');
  assert.equal(error, undefined);
  assert.equal(sets.length, 3);
  const [lines, main, breakouts] = sets;

  // The deleted draft word of tracked changes and the field code stay out; the repeated
  // heading row is not a row.
  assert.equal(main.title, 'Spring Conference 2026');
  assert.deepEqual(main.rows, PROGRAMME);

  assert.equal(breakouts.title, 'Spring Conference 2026');
  assert.deepEqual(breakouts.rows, [
    { Start: '14:00', Session: 'Workshop A', Room: 'Room 1', Date: '14 March 2026' },
    { Start: '14:00', Session: 'Workshop B', Room: 'Room 2' }
  ]);

  // A table without recognised headings is read as typed lines, its cells joined by tabs.
  assert.deepEqual(lines.rows.map((r) => [r.Title, r.Speaker]), [
    ['Spring Conference 2026', ''], ['Saturday 14 March 2026', ''], ['Main hall, doors open 08:30', ''],
    ['Session two', ''], ['Breakout rooms in the afternoon', ''],
    ['Stage door', '0113 496 0000'], ['Sound desk', '0113 496 0001']
  ]);
});

test('docx: a programme typed as paragraphs gives one candidate from its lines', async () => {
  const { sets } = await read('docx', 'typed.docx');
  assert.equal(sets.length, 1);
  assert.equal(sets[0].title, 'Evening Concert');
  // A line break inside a paragraph starts a new line.
  assert.deepEqual(sets[0].rows.map((r) => [r.Time, r.Title, r.Speaker, r.Duration]), [
    ['19:00', 'Doors and welcome', '', ''], ['19:15', 'First half', '', ''], ['20:05', 'Interval', '', '20 min'],
    ['20:25', 'Second half', 'Orchestra', ''], ['21:15', 'Encore', '', '']
  ]);
});

test('docx: files that are not readable documents fail with an error', async () => {
  const cases = [
    ['runsheet.doc', 'this is not a .docx file (old .doc files must be saved as .docx first)'],
    ['runsheet.pdf', 'this is not a .docx file (old .doc files must be saved as .docx first)'],
    ['broken.docx', null] // the zip reader's own complaint
  ];
  for (const [name, want] of cases) {
    const r = await read('docx', name);
    assert.equal(r.isError, true, name);
    if (want) assert.equal(r.error, want, name);
    else assert.ok(r.error.length > 0, name);
  }
  // Zips without a document part or body, written by the zip writer of the library itself.
  const made = await page.evaluate(async () => {
    const zip = (files) => {
      const c = XLSX.CFB.utils.cfb_new();
      for (const [p, text] of Object.entries(files)) XLSX.CFB.utils.cfb_add(c, p, new TextEncoder().encode(text));
      return new Uint8Array(XLSX.CFB.write(c, { fileType: 'zip', type: 'array' }));
    };
    const msg = async (bytes) => { try { await DocRead.docx(bytes); return 'no error'; } catch (e) { return e.message; } };
    const out = {
      noPart: await msg(zip({ 'word/styles.xml': '<styles/>' })),
      emptyPart: await msg(zip({ 'word/document.xml': '' })),
      noBody: await msg(zip({ 'word/document.xml': '<w:document xmlns:w="urn:x"><w:x/></w:document>' })),
      nested: await msg(zip({ 'sub/word/document.xml': '<w:document xmlns:w="urn:x"><w:body/></w:document>' })),
      // An entity bomb without a body is refused for its declaration, before any parse.
      bomb: await msg(zip({ 'word/document.xml': '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><w:document xmlns:w="urn:x">&b;</w:document>' }))
    };
    return out;
  });
  assert.deepEqual(made, {
    noPart: 'this Word file has no document text',
    emptyPart: 'this Word file has no document text',
    noBody: 'this Word file has no document body',
    nested: 'no error',
    bomb: 'it holds a document type declaration, which these files never do'
  });
});

test('docx: a long document, and a long table, read whole', async () => {
  const got = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('fixtures/runsheet.docx')).arrayBuffer());
    const cfb = XLSX.CFB.read(bytes, { type: 'array' });
    const e = XLSX.CFB.find(cfb, '/word/document.xml');
    const xml = new TextDecoder().decode(e.content);
    // The run sheet's body repeated until its XML passes a megabyte, with a comment, a
    // processing instruction and an attribute holding ">" between the parts.
    const open = xml.indexOf('>', xml.search(/<w:body[\s>]/)) + 1, shut = xml.lastIndexOf('</w:body>');
    const body = xml.slice(open, shut).replace(/<w:sectPr[\s\S]*?<\/w:sectPr>/, '');
    let long = '';
    for (let k = 0; long.length < 1100000; k++) long += body + `<!-- part ${k} > --><?pi x > y?><w:p w:rsidR="a>b"><w:r><w:t>Note ${k}</w:t></w:r></w:p>`;
    const doc = xml.slice(0, open) + long + xml.slice(shut);
    XLSX.CFB.utils.cfb_add(cfb, '/word/document.xml', new TextEncoder().encode(doc));
    const zipped = new Uint8Array(XLSX.CFB.write(cfb, { fileType: 'zip', type: 'array', compression: true }));
    // And one table of 6,000 rows (about 2 MB of XML), which is cut between its rows.
    const tbl = /<w:tbl>[\s\S]*?<\/w:tbl>/.exec(body)[0];
    const rowsOf = tbl.match(/<w:tr[ >][\s\S]*?<\/w:tr>/g);
    let rows = '';
    for (let k = 0; k < 6000; k++) rows += rowsOf[1 + (k % (rowsOf.length - 1))].replace(/Welcome|Keynote|Coffee break/, 'Row ' + k);
    // Its heading differs from the run sheet's table, so it is a further table of its own: a
    // piece of it read as a table apart would run on the main table instead.
    const big = tbl.replace(rowsOf.slice(1).join(''), rows).replace('>Speaker<', '>Presenter<');
    const bigDoc = xml.slice(0, shut) + big + '<w:p><w:r><w:t>After</w:t></w:r></w:p>' + xml.slice(shut);
    XLSX.CFB.utils.cfb_add(cfb, '/word/document.xml', new TextEncoder().encode(bigDoc));
    const bigZip = new Uint8Array(XLSX.CFB.write(cfb, { fileType: 'zip', type: 'array', compression: true }));
    return { split: await DocRead.docx(zipped), whole: DocRead.docxXml(doc),
      bigSplit: await DocRead.docx(bigZip), bigWhole: DocRead.docxXml(bigDoc) };
  });
  assert.deepEqual(got.split, got.whole);
  assert.deepEqual(got.bigSplit, got.bigWhole);
  assert.deepEqual(got.bigWhole.map((t) => t.rows.length).filter((n) => n >= 6000), [6000], 'the long table is a further one');
  // The lines, the main table running on through every copy, and each copy's further table.
  assert.ok(got.whole.length > 50 && got.whole[1].rows.length > 500, JSON.stringify(got.whole.map((s) => s.rows.length)));
});

test('pdf: loaded on first use, the printed run sheet read as one table', async () => {
  assert.equal(await page.evaluate(() => typeof window.pdfjsLib), 'undefined');
  assert.ok(!server.requests.some((p) => p.startsWith('/vendor/pdfjs/')), 'no PDF script before the first PDF');

  const { sets, error } = await read('pdf', 'runsheet.pdf');
  assert.equal(error, undefined);
  assert.equal(sets.length, 1);
  assert.equal(sets[0].title, 'Spring Conference 2026');
  // The printout shows the tracked deletion, as LibreOffice prints changes by default.
  const want = PROGRAMME.map((r) => r.Item === 'Keynote' ? { ...r, Item: 'Draft Keynote' } : r);
  assert.deepEqual(sets[0].rows.slice(0, want.length), want);
  assert.deepEqual(sets[0].rows.slice(want.length + 1, want.length + 3), [
    { Start: '14:00', Session: 'Workshop A', Room: 'Room 1' },
    { Start: '14:00', Session: 'Workshop B', Room: 'Room 2' }
  ]);
  // The library into the page; its worker script only into its own worker.
  assert.deepEqual(server.requests.filter((p) => p.startsWith('/vendor/pdfjs/pdf')),
    ['/vendor/pdfjs/pdf.min.js', '/vendor/pdfjs/pdf.worker.min.js']);

  // Every document is opened with generated code switched off.
  const opts = await page.evaluate(async () => {
    const seen = [];
    const real = window.pdfjsLib;
    // The library's exports are read-only, so the spy stands in front of the whole object.
    window.pdfjsLib = Object.create(real, { getDocument: { value: (o) => {
      seen.push({ isEvalSupported: o.isEvalSupported, cMapUrl: o.cMapUrl.replace(location.origin, ''), cMapPacked: o.cMapPacked,
        standardFontDataUrl: o.standardFontDataUrl.replace(location.origin, ''), ownWorker: !!(o.worker && o.worker.port) });
      return real.getDocument(o);
    } } });
    try {
      const bytes = new Uint8Array(await (await fetch('fixtures/runsheet.pdf')).arrayBuffer());
      await DocRead.pdf(bytes, { pdfjs: window.PDFJS });
      return { seen, bytesKept: bytes.length };
    } finally { window.pdfjsLib = real; }
  });
  assert.deepEqual(opts, { seen: [{ isEvalSupported: false, cMapUrl: '/vendor/pdfjs/cmaps/', cMapPacked: true,
    standardFontDataUrl: '/vendor/pdfjs/standard_fonts/', ownWorker: true }], bytesKept: 27128 });
  // The worker script never came into the page: pdf.js found no fake worker to run on its thread.
  assert.equal(await page.evaluate(() => typeof window.pdfjsWorker), 'undefined');
});

test('pdf: words in fonts with predefined character maps (Japanese, Chinese, Korean) come out', async () => {
  server.requests.length = 0;
  const cases = [
    // every line in such fonts: without the maps there is no text at all
    ['cjk-runsheet.pdf', '春の集い 2026', [['10:00', 'あいうえお'], ['10:30', '日本語'], ['11:00', '中文讲座'], ['11:30', '한국어']]],
    // Helvetica with Shift-JIS runs: without the maps only the Latin words are left
    ['cjk-mixed.pdf', 'Spring ABC', [['09:00', 'ABC 日本語'], ['09:45', 'お茶 Tea']]]
  ];
  for (const [name, title, rows] of cases) {
    const { sets, error } = await read('pdf', name);
    assert.equal(error, undefined, name);
    assert.equal(sets[0].title, title, name);
    assert.deepEqual(sets[0].rows.map((r) => [r.Time, r.Title]), rows, name);
  }
  // the maps come from the desk's own files, packed
  for (const map of ['UniJIS-UCS2-H', 'UniGB-UCS2-H', 'UniKS-UCS2-H', '90ms-RKSJ-H', 'Adobe-Japan1-UCS2']) {
    assert.ok(server.requests.includes(`/vendor/pdfjs/cmaps/${map}.bcmap`), map);
  }
});

test('pdf: a scanned page and a damaged file fail with their texts', async () => {
  const cases = [
    ['scanned.pdf', 'this PDF has no text in it (a scanned page?). Export it from Word or Excel as text, or use the template'],
    // pdf.js's own words ("Invalid PDF structure.") are not the operator's
    ['broken.pdf', 'it is damaged'],
    ['runsheet.docx', 'it is not a PDF document']
  ];
  for (const [name, want] of cases) {
    const r = await read('pdf', name);
    assert.deepEqual([r.isError, r.error], [true, want], name);
  }
});

test('pdf: scripts that fail to load are tried again by the next PDF', async () => {
  const p2 = await browser.newPage();
  try {
    await p2.goto(server.url);
    server.blockPdf = true;
    server.requests.length = 0;
    // Two calls at once share the one loading, and both fail.
    const failed = await p2.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch('fixtures/runsheet.pdf')).arrayBuffer());
      const r = await Promise.allSettled([DocRead.pdf(bytes, { pdfjs: window.PDFJS }), DocRead.pdf(bytes, { pdfjs: window.PDFJS })]);
      return r.map((x) => x.status === 'rejected' ? x.reason.message : 'ok');
    });
    assert.deepEqual(failed, ['PDF support failed to load', 'PDF support failed to load']);
    assert.deepEqual(server.requests.filter((p) => p.startsWith('/vendor/pdfjs/')), ['/vendor/pdfjs/pdf.min.js']);

    server.blockPdf = false;
    const again = await p2.evaluate(readFixture, ['pdf', 'runsheet.pdf']);
    assert.equal(again.error, undefined);
    assert.equal(again.sets[0].rows[0].Item, 'Welcome');
  } finally {
    server.blockPdf = false;
    await p2.close();
  }
});
