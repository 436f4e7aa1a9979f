'use strict';
// The presentation writer and the export rules: the package read back with the same zip
// reader the import uses, part by part and in entry order.
const test = require('node:test');
const assert = require('node:assert/strict');
const XLSX = require('@e965/xlsx');
const R = require('../../ui-dist/lib/render.js');
require('../../ui-dist/lib/renderpage.js');
const { PptxExport } = require('../../ui-dist/js/slides/pptx.js');

// Entry names in the order they stand in the file (local headers), and their contents.
function entries(bytes) {
  const buf = Buffer.from(bytes);
  const names = [];
  for (let i = buf.indexOf('PK\x03\x04', 0, 'latin1'); i >= 0; i = buf.indexOf('PK\x03\x04', i + 4, 'latin1')) {
    if (buf.readUInt16LE(i + 8) !== 8) throw new Error('entry not compressed');
    names.push(buf.toString('latin1', i + 30, i + 30 + buf.readUInt16LE(i + 26)));
  }
  const cfb = XLSX.CFB.read(new Uint8Array(bytes), { type: 'array' });
  const get = (name) => {
    const i = cfb.FullPaths.findIndex((p) => p.replace(/^[^/]*\//, '') === name);
    return i >= 0 ? Buffer.from(cfb.FileIndex[i].content) : null;
  };
  return { names, get, text: (n) => get(n).toString('utf8') };
}

const png = (n) => new Uint8Array([0x89, 0x50, 0x4e, 0x47, n]);

test('a three-page package holds exactly its parts, in order, with the slide ids and relationships', () => {
  const bytes = PptxExport.build([{ png: png(1) }, { png: png(2) }, { png: png(3) }], 'Q&A <"live">\u0007 & more\uFFFF');
  const z = entries(bytes);
  const perPage = (n) => [`ppt/slides/slide${n}.xml`, `ppt/slides/_rels/slide${n}.xml.rels`, `ppt/media/page${n}.png`];
  assert.deepEqual(z.names, ['[Content_Types].xml', '_rels/.rels', 'docProps/core.xml', 'ppt/presentation.xml',
    'ppt/_rels/presentation.xml.rels', 'ppt/theme/theme1.xml', 'ppt/slideMasters/slideMaster1.xml',
    'ppt/slideMasters/_rels/slideMaster1.xml.rels', 'ppt/slideLayouts/slideLayout1.xml',
    'ppt/slideLayouts/_rels/slideLayout1.xml.rels', ...perPage(1), ...perPage(2), ...perPage(3)]);

  for (const n of z.names.filter((x) => !x.endsWith('.png'))) {
    assert.ok(z.text(n).startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'), n);
  }
  assert.match(z.text('docProps/core.xml'), /<dc:title>Q&amp;A &lt;&quot;live&quot;&gt; &amp; more<\/dc:title>/);
  assert.match(z.text('docProps/core.xml'), /<dc:creator>Halvicor Zivoridor<\/dc:creator>/);

  const pres = z.text('ppt/presentation.xml');
  assert.deepEqual([...pres.matchAll(/<p:sldId id="(\d+)" r:id="(rId\d+)"\/>/g)].map((m) => [m[1], m[2]]),
    [['256', 'rId3'], ['257', 'rId4'], ['258', 'rId5']]);
  assert.match(pres, /saveSubsetFonts="1"/);
  assert.match(pres, /<p:sldMasterId id="2147483648" r:id="rId1"\/>/);
  assert.match(pres, /<p:sldSz cx="12192000" cy="6858000"\/><p:notesSz cx="6858000" cy="9144000"\/>/);
  const prels = z.text('ppt/_rels/presentation.xml.rels');
  assert.match(prels, /Id="rId1" Type="[^"]+\/slideMaster" Target="slideMasters\/slideMaster1.xml"/);
  assert.match(prels, /Id="rId2" Type="[^"]+\/theme" Target="theme\/theme1.xml"/);
  assert.match(prels, /Id="rId5" Type="[^"]+\/slide" Target="slides\/slide3.xml"/);

  const ct = z.text('[Content_Types].xml');
  for (let n = 1; n <= 3; n++) assert.match(ct, new RegExp(`PartName="/ppt/slides/slide${n}.xml" ContentType="[^"]+presentationml.slide\\+xml"`));
  assert.match(ct, /Extension="png" ContentType="image\/png"/);

  const s2 = z.text('ppt/slides/slide2.xml');
  assert.match(s2, /<p:cNvPr id="2" name="Page 2"\/>/);
  assert.match(s2, /<a:blip r:embed="rId2"\/><a:stretch><a:fillRect\/><\/a:stretch>/);
  assert.match(s2, /<a:off x="0" y="0"\/><a:ext cx="12192000" cy="6858000"\/>/);
  assert.match(z.text('ppt/slides/_rels/slide2.xml.rels'), /Id="rId2" Type="[^"]+\/image" Target="..\/media\/page2.png"/);
  assert.deepEqual([...z.get('ppt/media/page2.png')], [...png(2)]);
  assert.match(z.text('ppt/theme/theme1.xml'), /<a:accent5><a:srgbClr val="EF4444"\/><\/a:accent5>/);
  assert.match(z.text('ppt/slideLayouts/slideLayout1.xml'), /type="blank" preserve="1"><p:cSld name="Blank">/);
});

test('an empty title is written as "Slides"; the zip holds exactly the entries given', () => {
  assert.match(entries(PptxExport.build([{ png: png(0) }], '')).text('docProps/core.xml'), /<dc:title>Slides<\/dc:title>/);
  const z = entries(PptxExport.zip([['b 02.png', png(2)], ['a 01.png', png(1)]]));
  assert.deepEqual(z.names, ['b 02.png', 'a 01.png']);
  assert.deepEqual([...z.get('a 01.png')], [...png(1)]);
});

test('without the zip writer the build fails with its message', () => {
  const saved = require.cache[require.resolve('@e965/xlsx')];
  const keep = saved.exports;
  saved.exports = {};
  try {
    assert.throws(() => PptxExport.build([{ png: png(1) }], 'x'), { message: 'the file writer is missing' });
  } finally { saved.exports = keep; }
});

test('file names: forbidden characters out, trimmed, at most 80, "slides" when empty', () => {
  for (const [title, want] of [
    ['Talk: part 1/2', 'Talk part 12'],
    ['\\/:*?"<>|', 'slides'],
    ['  Sunday  ', 'Sunday'],
    ['', 'slides'],
    ['x'.repeat(90), 'x'.repeat(80)]
  ]) assert.equal(PptxExport.fileBase(title), want, title);
});

test('zip entry names are padded to the page count\'s digits, at least two', () => {
  assert.deepEqual(PptxExport.zipNames('Sunday', 5), ['Sunday 01.png', 'Sunday 02.png', 'Sunday 03.png', 'Sunday 04.png', 'Sunday 05.png']);
  const hundred = PptxExport.zipNames('Sunday', 120);
  assert.equal(hundred[0], 'Sunday 001.png');
  assert.equal(hundred[119], 'Sunday 120.png');
});

test('text: page text then boxes top to bottom, runs of line breaks made one, pages apart by a blank line', () => {
  const p = (...xs) => ({ t: 'p', align: 'left', runs: xs.map((x) => ({ x })) });
  const pages = [
    { blocks: [p('One'), p('Two')], objs: [{ t: 'text', x: 0, y: 500, w: 10, h: 10, blocks: [p('Low')] },
      { t: 'text', x: 0, y: 100, w: 10, h: 10, blocks: [p('Box ', 'line', '\n', '\n', '\n', 'after')] },
      { t: 'text', hidden: true, x: 0, y: 0, w: 10, h: 10, blocks: [p('Hidden')] }] },
    { blocks: [] },
    { blocks: [p('  End  ')] }
  ];
  assert.equal(PptxExport.pagesText(pages, R.textBlocks), 'One\nTwo\nBox line\nafter\nLow\n\n\n\nEnd\n');
});
