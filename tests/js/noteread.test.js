'use strict';
// Text files and note files as the reading worker hands them to the Slides tab: split and bounded
// before they leave it, with a note of what was left out.
const test = require('node:test');
const assert = require('node:assert/strict');
const N = require('../../ui-dist/lib/noteread.js');
const H = require('../fixtures/import/hostile-slides.js');

const L = N.LIMITS;

test('a text file gives the pages splitText gives, and a huge one its first pages, each cut to a page', () => {
  for (const s of ['\ufeffAmazing grace\r\nhow sweet\r\n \t \r\n\r\nThat saved\n\n\na wretch\rlike me\n', ' \n\t\r\n ', 'a\n\nb\n \nc']) {
    const r = N.text(Buffer.from(s));
    for (const mode of ['blank', 'line', 'one']) assert.deepEqual(r.pieces[mode], N.splitText(s, mode), JSON.stringify(s) + ' ' + mode);
    assert.deepEqual([r.empty, r.notes, r.cuts], [!/\S/.test(s), [], { blank: [], line: [], one: [] }]);
  }
  const big = N.text(H.bigText(3000000));
  assert.deepEqual([big.pieces.blank.length, big.pieces.line.length, big.pieces.one.length], [L.pages, L.pages, 1]);
  assert.equal(big.pieces.blank[0], 'A line of a song\nand the next');
  assert.equal([...big.pieces.one[0]].length, L.pageText);
  assert.deepEqual([big.notes, big.cuts], [['only the first 8 MB of the file were read'], { blank: ['only the first 200 pages were read'],
    line: ['only the first 200 pages were read'], one: ['pages longer than 2,000 characters were cut'] }]);
  // Cut at 8 MB inside a four-byte character: the half character goes, nothing is made up.
  const emoji = N.text(Buffer.from('a' + '\u{1F600}'.repeat(L.textBytes / 4 + 1))).pieces.one[0];
  assert.ok(emoji.startsWith('a\u{1F600}') && !emoji.includes('\uFFFD') && emoji.isWellFormed());
});

test('a note file is bounded: pages, the text of a page, the values a page holds, pictures', () => {
  const many = N.note(H.bigNote(1000000, 50000));
  assert.equal(many.value.note.pages.length, L.pages);
  const run = many.value.note.pages[0].blocks[0].runs[0].x;
  assert.ok(/^z+$/.test(run) && run.length > L.pageChars - 100 && run.length < L.pageChars, `a run of ${run.length}`);
  assert.deepEqual(many.notes, ['only the first 200 pages were read', 'pages holding more than a page can show were cut']);
  assert.deepEqual(many.value.note.pages[1], { bg: '#000000', blocks: [] });

  const file = (note, images) => Buffer.from(JSON.stringify({ app: 'halvicor-countdown', kind: 'note', version: 1, note, images }));
  let deep = {};
  for (let i = 0; i < 1000; i++) deep = { objs: [deep] };
  const r = N.note(file({ title: 'T'.repeat(500), pages: [{ bg: '#111111', objs: Array.from({ length: 20000 }, () => ({ t: 'rect' })) }, deep, 7], show: { sec: 5 } },
    { a: { url: 'data:image/png;base64,AAAA', name: 'n'.repeat(300) }, b: { url: 'https://example.invalid/x.png' }, c: { url: 'javascript:alert(1)' } }));
  assert.equal(r.value.note.title, 'T'.repeat(120));
  assert.ok(r.value.note.pages[0].objs.length < L.pageValues, 'a page holds at most its values');
  assert.equal(r.value.note.pages.length, 2, 'pages that are not records are left out');
  assert.ok(JSON.stringify(r.value.note.pages[1]).length < 1000, 'nesting is cut');
  assert.deepEqual(r.value.note.show, { sec: 5 });
  assert.deepEqual(Object.keys(r.value.images), ['a']);
  assert.equal(r.value.images.a.name, 'n'.repeat(120));

  assert.deepEqual(N.note(Buffer.from('not json')), { value: undefined, notes: [] });
  assert.deepEqual(N.note(Buffer.from('{"app":"halvicor-countdown","kind":"profile"}')), { value: null, notes: [] });
  assert.throws(() => N.note({ length: L.noteBytes + 1 }), { message: 'it is larger than 160 MB, more than a note file holds', readProblem: true });
});
