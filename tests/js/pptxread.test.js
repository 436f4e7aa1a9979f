'use strict';
// The presentation reader's bounds (its reading of real decks is checked in page_pptx): crafted
// decks are refused with a text for the operator, or read up to the bound with a note that says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const PptxRead = require('../../ui-dist/lib/pptxread.js');
const H = require('../fixtures/import/hostile-slides.js');

const FIX = path.join(__dirname, '..', 'fixtures');
const refusal = (bytes) => PptxRead.read(bytes, 'x.pptx').then(() => null, (e) => ({ message: e.message, problem: !!(e.readProblem || e.zipProblem) }));
const texts = (page) => page.objs.filter((o) => o.t === 'text').flatMap((o) => o.blocks.flatMap((b) => b.runs.map((r) => r.x)));

test('crafted decks are refused with the problem in the operator\'s words', async () => {
  const cases = [...H.hostileDecks().map(([label, , bytes, problem]) => [label, bytes, problem]),
    ['not a zip', Buffer.from('hello'), PptxRead.NOT_PPTX],
    ['an old .ppt', fs.readFileSync(path.join(FIX, 'import', 'runsheet.doc')), PptxRead.NOT_PPTX],
    ['a part that is not XML', H.deck({ 'ppt/slides/slide1.xml': '<p:sld><open' }), 'it is damaged (its XML cannot be read)'],
    ['a part nested past what the parser keeps', H.deck({ 'ppt/slides/slide1.xml': '<a>'.repeat(30000) + '</a>'.repeat(30000) }), 'it is damaged (its XML cannot be read)'],
    ['a DTD in a layout', H.deck({ 'ppt/slideLayouts/slideLayout2.xml': '<!DOCTYPE x SYSTEM "http://127.0.0.1:9/x.dtd"><x/>' }), H.DTD],
    ['a DTD in the relationships', H.deck({ 'ppt/_rels/presentation.xml.rels': '<!DOCTYPE Relationships [<!ENTITY e SYSTEM "file:///etc/passwd">]><Relationships>&e;</Relationships>' }), H.DTD]
  ];
  for (const [label, bytes, problem] of cases) assert.deepEqual(await refusal(bytes), { message: problem, problem: true }, label);
});

test('a deck of 20,000 slides is read up to its first 200, and says so', async () => {
  const r = await PptxRead.read(H.manySlides(20000), 'many.pptx');
  assert.equal(r.pages.length, 200);
  assert.deepEqual([texts(r.pages[0]), texts(r.pages[199])], [['Slide 1'], ['Slide 200']]);
  assert.deepEqual(r.notes, ['only the first 200 slides were read']);
  // 200 is not cut
  const all = await PptxRead.read(H.manySlides(200), 'two hundred.pptx');
  assert.deepEqual([all.pages.length, all.notes], [200, []]);
});

test('text, shapes and pictures past their bounds are cut, by whole code points, with a note', async () => {
  const L = PptxRead.LIMITS;
  const r = await PptxRead.read(H.longRun(5 * 1048576), 'run.pptx');
  const run = texts(r.pages[0])[0];
  assert.equal(run, 'y'.repeat(L.boxText));
  assert.deepEqual(r.notes, ['texts longer than 10,000 characters a box were cut']);

  // Four-byte characters: none is cut in half.
  const e = await PptxRead.read(H.deck({ 'ppt/slides/slide1.xml': H.slideWith(H.textBox('\u{1F600}'.repeat(L.boxText + 5))) }), 'emoji.pptx');
  const x = texts(e.pages[0])[0];
  assert.equal([...x].length, L.boxText);
  assert.ok(x.isWellFormed(), 'no half of a pair');

  // 2,000 rectangles on a slide: the page keeps the first 500.
  const rect = (i) => `<p:sp><p:nvSpPr><p:cNvPr id="${i + 2}" name="r"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="${i}" y="0"/><a:ext cx="10" cy="10"/></a:xfrm><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></p:spPr></p:sp>`;
  const s = await PptxRead.read(H.deck({ 'ppt/slides/slide1.xml': H.slideWith(Array.from({ length: 2000 }, (_, i) => rect(i)).join('')) }), 'rects.pptx');
  assert.equal(s.pages[0].objs.length, L.objs);
  assert.deepEqual(s.notes, ['slides with more than 500 shapes were read up to that many']);
  assert.equal(s.pages.length, 2, 'the other slide is read whole');
});

test('the deck\'s elements are bounded as a whole: slides past the bound are left unread', async () => {
  // Slides of 120,000 elements each: the first four fit the bound of 500,000, the fifth does not.
  const fat = H.slideWith('<p:extLst>' + '<a:b/>'.repeat(120000) + '</p:extLst>' + H.textBox('Fat'));
  const r = await PptxRead.read(H.manySlides(8, () => fat), 'fat.pptx');
  assert.deepEqual([r.pages.length, r.notes], [4, ['only the first 4 slides were read']]);
  // A single slide past the whole bound is refused.
  const one = H.slideWith('<p:extLst>' + '<a:b/>'.repeat(PptxRead.LIMITS.elements) + '</p:extLst>');
  assert.deepEqual(await refusal(H.manySlides(1, () => one)), { message: 'one of its parts holds too many elements to be read', problem: true });
});
