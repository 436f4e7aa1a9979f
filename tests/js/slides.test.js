'use strict';
// The slides rules that need no page: text splitting, page makers, slideshow timing, note files.
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../../ui-dist/js/slides/slides.js');
const L = require('../../ui-dist/js/slides/imagelib.js');

test('splitText: line ends, byte-order mark and the three modes', () => {
  const lf = 'Amazing grace\nhow sweet\n\nThat saved\n  \t \na wretch\n\n\n  like me  ';
  const crlf = '\ufeff' + lf.replace(/\n/g, '\r\n');
  const cr = lf.replace(/\n/g, '\r');
  for (const mode of ['blank', 'line', 'one']) {
    assert.deepEqual(S.splitText(crlf, mode), S.splitText(lf, mode), mode + ' CRLF+BOM');
    assert.deepEqual(S.splitText(cr, mode), S.splitText(lf, mode), mode + ' lone CR');
  }
  assert.deepEqual(S.splitText(lf, 'blank'), ['Amazing grace\nhow sweet', 'That saved', 'a wretch', 'like me']);
  assert.deepEqual(S.splitText(lf, 'line'), ['Amazing grace', 'how sweet', 'That saved', 'a wretch', 'like me']);
  assert.deepEqual(S.splitText(lf, 'one'), [lf.trim()]);
  assert.deepEqual(S.splitText(lf, 'anything'), S.splitText(lf, 'blank'));
  for (const mode of ['blank', 'line', 'one']) assert.deepEqual(S.splitText(' \n\t\r\n ', mode), [], mode + ' white space');
  assert.deepEqual(S.splitText(undefined, 'one'), []);
});

test('file kinds and names', () => {
  const cases = [
    [{ name: 'a.TXT', type: '' }, true, false], [{ name: 'notes.md', type: '' }, true, false],
    [{ name: 'x', type: 'text/plain' }, true, false], [{ name: 'sheet.csv', type: 'text/plain' }, false, false],
    [{ name: 'a.tsv', type: 'text/plain' }, false, false], [{ name: 'clip.MOV', type: '' }, false, true],
    [{ name: 'x.bin', type: 'video/ogg' }, false, true], [{ name: 'pic.png', type: 'image/png' }, false, false],
  ];
  for (const [f, text, video] of cases) {
    assert.equal(S.isTextFile(f), text, f.name + ' text');
    assert.equal(S.isVideoFile(f), video, f.name + ' video');
  }
  assert.equal(S.baseName('a.b.jpg', 'image'), 'a.b');
  assert.equal(S.baseName('', 'image'), 'image');
  assert.equal(S.baseName('.hidden', 'x'), '.hidden');
  assert.equal(S.exportName(' a/b:c*?"<>|d '), 'abcd');
  assert.equal(S.exportName('///'), 'slides');
  assert.equal(S.exportName('x'.repeat(90)).length, 80);
  assert.equal(L.isImageFile({ name: 'logo.SVG', type: '' }), true);
  assert.equal(L.isImageFile({ name: 'a.txt', type: 'text/plain' }), false);
  assert.deepEqual(['p10', 'P2', 'p1'].sort(L.natCompare), ['p1', 'P2', 'p10']);
  assert.equal(L.addedText(1, [{ name: 'a.png' }]), 'Added 1 image');
  assert.equal(L.addedText(2, [{ name: 'a.mp4' }, { name: 'b.png' }]), 'Added 2 files');
  assert.equal(L.addedText(3, [{ name: 'a.mp4', type: 'video/mp4' }]), 'Added 3 videos');
  assert.equal(L.deleteManyText(3, 2), 'Delete 3 images? 2 are used on pages and will disappear from them. This can\'t be undone.');
  assert.equal(L.fmtDur(125.4), '2:05');
});

test('page makers and the images a page uses', () => {
  let n = 0;
  const id = (p) => p + (n++);
  const wide = S.picturePage('img1', { w: 4000, h: 1000, name: 'Wide' }, id);
  assert.deepEqual(wide.objs[0], { id: 'o0', t: 'img', img: 'img1', name: 'Wide', fit: 'contain', x: 0, y: 250, w: 1600, h: 400 });
  const small = S.picturePage('img2', { w: 160, h: 90 }, id).objs[0];
  assert.deepEqual([small.w, small.h, small.x, small.y], [1600, 900, 0, 0], 'enlarged to fit');
  const missing = S.picturePage('gone', undefined, id).objs[0];
  assert.deepEqual([missing.w, missing.h, missing.name], [1600, 900, 'Image']);
  const onPage = S.pictureOnPage('img3', { w: 160, h: 90, name: 'x' }, id);
  assert.deepEqual([onPage.w, onPage.h, onPage.x, onPage.y], [160, 90, 720, 405], 'never enlarged');
  const big = S.pictureOnPage('img3', { w: 3000, h: 3000 }, id);
  assert.deepEqual([big.w, big.h], [540, 540]);
  const tp = S.textToPage('one\ntwo', id);
  assert.equal(tp.objs[0].t, 'text');
  assert.deepEqual(tp.objs[0].blocks.map((b) => b.runs[0]), [{ x: 'one', s: 72, c: '#ffffff', f: 'inter' }, { x: 'two', s: 72, c: '#ffffff', f: 'inter' }]);
  assert.deepEqual([tp.objs[0].x, tp.objs[0].y, tp.objs[0].w, tp.objs[0].h], [80, 80, 1440, 740]);
  const pages = [{ bgImage: 'bg' }, { blocks: [{ t: 'img', id: 'blk' }, { t: 'p', runs: [] }] }, { objs: [{ t: 'img', img: 'obj', hidden: true }, { t: 'text' }] }, null];
  assert.deepEqual([...S.pageMediaIds(pages)].sort(), ['bg', 'blk', 'obj']);
});

test('slideshow timing and the settings dialog rules', () => {
  const note = (show) => ({ id: 'n', pages: [{}, {}, {}], show });
  const slide = (index, pages = [{}, { dur: 3 }, {}]) => ({ noteId: 'n', index, pages });
  assert.equal(S.showStep(slide(0), note({ auto: true, sec: 8, loop: true }), 7999, 0), null);
  assert.deepEqual(S.showStep(slide(0), note({ auto: true, sec: 8, loop: true }), 8000, 0), { name: 'nextPage' });
  assert.equal(S.showStep(slide(1), note({ auto: true, sec: 8 }), 2999, 0), null, 'own time 3 s');
  assert.deepEqual(S.showStep(slide(1), note({ auto: true, sec: 8 }), 3000, 0), { name: 'nextPage' });
  assert.equal(S.showStep(slide(1), note({ auto: true, sec: 8 }), 12800, 12.5), null, 'video holds 12.9 s');
  assert.deepEqual(S.showStep(slide(1), note({ auto: true, sec: 8 }), 12900, 12.5), { name: 'nextPage' });
  assert.deepEqual(S.showStep(slide(2), note({ auto: true, sec: 8, loop: true }), 8000, 0), { name: 'goPage', arg: 0 });
  assert.deepEqual(S.showStep(slide(2), note({ auto: true, sec: 8, loop: false }), 8000, 0), { name: 'hold' });
  assert.deepEqual(S.showStep(slide(0, [{}]), note({ auto: true, sec: 1, loop: true }), 1000, 0), { name: 'replayPage' });
  assert.equal(S.holdSeconds({}, { show: {} }, 0), 8);

  assert.deepEqual(S.showValues({ auto: false, sec: '0', loop: true, fx: 'fade', ms: '' }, false), { auto: false, sec: 8, loop: true, fx: 'fade', ms: 700 });
  assert.deepEqual(S.showValues({ auto: false, sec: '9999', loop: false, fx: 'zoom', ms: '1200' }, true), { auto: true, sec: 3600, loop: false, fx: 'zoom', ms: 1200 });
  assert.equal(S.showValues({ sec: '2.6' }).sec, 3);
  assert.equal(S.showValues({ sec: 'x' }).sec, 8);
  assert.equal(S.slideFx({ show: { fx: 'none', ms: 300 } }), null);
  assert.deepEqual(S.slideFx({ show: { fx: 'black', ms: 1200 } }), { type: 'black', ms: 1200 });
  assert.equal(S.slideFx({}), null);

  for (const [given, want] of [['2', 2], [2.7, 2], [-1, 0], ['word', 0], [undefined, 0]]) assert.equal(S.liveIndexArg(given), want, String(given));
  for (const [given, want] of [[null, undefined], ['', undefined], ['0', 0], ['word', 0], ['7200', 3600], ['2.6', 3], ['-4', 0]]) {
    assert.equal(S.durAnswer(given), want, String(given));
  }
});

test('note files: checks, picture entries and page remapping', () => {
  const ok = { app: 'halvicor-countdown', kind: 'note', note: { pages: [] } };
  assert.equal(S.noteFileError(ok), null);
  for (const bad of [null, [], { ...ok, kind: 'profile' }, { ...ok, app: 'other' }, { ...ok, note: { pages: {} } }, { ...ok, note: null }]) {
    assert.equal(S.noteFileError(bad), 'kind');
  }
  assert.equal(S.pictureEntry({ url: 'javascript:alert(1)' }), null);
  assert.equal(S.pictureEntry({ url: 'https://x/y.png' }), null);
  assert.deepEqual(S.pictureEntry({ url: 'data:image/png;base64,AA', w: -5, h: 'x' }), { name: 'Image', url: 'data:image/png;base64,AA', w: 1920, h: 1080 });
  assert.deepEqual(S.pictureEntry({ url: 'data:image/png;base64,AA', w: Infinity, h: 20, name: 'n' }), { name: 'n', url: 'data:image/png;base64,AA', w: 1920, h: 20 });

  const pages = [
    { bgImage: 'a', blocks: [{ t: 'img', id: 'a' }, { t: 'img', id: 'z' }], objs: [{ id: 'o1', t: 'img', img: 'a' }, { id: 'o2', t: 'img', img: 'z' }, { id: 'o3', t: 'rect' }] },
    { bgImage: 'z' },
  ];
  let n = 0;
  const out = S.remapPages(pages, { a: 'imgNEW' }, (p) => p + 'new' + (n++));
  assert.equal(out[0].bgImage, 'imgNEW');
  assert.deepEqual(out[0].blocks.map((b) => b.id), ['imgNEW', 'z'], 'a block of a missing picture keeps its id');
  assert.deepEqual(out[0].objs.map((o) => [o.id, o.img]), [['onew0', 'imgNEW'], ['onew1', undefined]], 'missing pictures dropped');
  assert.equal(out[1].bgImage, null);
  assert.equal(pages[0].bgImage, 'a', 'the source pages stay as they were');

  const file = S.noteFile({ title: 'T', pages: [{ bgImage: 'v1' }, { objs: [{ t: 'img', img: 'gone' }] }] },
    { v1: { name: 'Clip', url: 'data:image/jpeg;base64,AA', w: 1280, h: 720, kind: 'video', file: 'v1.mp4' } });
  assert.deepEqual(file.images, { v1: { name: 'Clip', url: 'data:image/jpeg;base64,AA', w: 1280, h: 720 } });
  assert.equal(file.note.show, null);
  assert.deepEqual([file.app, file.kind, file.version], ['halvicor-countdown', 'note', 1]);
});

test('stored values: damage reads as empty, pictures scale down only', () => {
  assert.deepEqual(S.cleanLibrary(null), { playlists: [] });
  assert.deepEqual(S.cleanLibrary({ playlists: 'x' }), { playlists: [] });
  const lib = S.cleanLibrary({ playlists: [5, { id: 'pl1', name: 'A', notes: [null, { id: 'n1', title: 'T', pages: 'bad' }] }] });
  assert.deepEqual(lib, { playlists: [{ id: 'pl1', name: 'A', notes: [{ id: 'n1', title: 'T', pages: [] }] }] });
  assert.deepEqual(S.pictureScale(4000, 3000), { w: 1920, h: 1440 });
  assert.deepEqual(S.pictureScale(1000, 1500), { w: 1000, h: 1500 });
  assert.deepEqual(S.pictureScale(1000, 4000), { w: 480, h: 1920 });
  assert.deepEqual(S.pictureScale(0, 0), { w: 1920, h: 1080 });
  for (const [f, want] of [[{ type: 'image/gif' }, 'image/png'], [{ type: '', name: 'X.WEBP' }, 'image/png'], [{ type: 'image/svg+xml' }, 'image/png'], [{ type: 'image/jpeg' }, 'image/jpeg'], [{ type: 'image/bmp' }, 'image/jpeg']]) {
    assert.equal(S.pictureMime(f), want);
  }
  assert.match(S.newId('vid'), /^vid[0-9a-z]+$/);
  assert.equal(S.newId('n').length, 1 + Date.now().toString(36).length + 4);
});
