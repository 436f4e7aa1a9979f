'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');

const enginePath = process.env.ZQ_ENGINE || path.join(__dirname, '../../ui-dist/lib/engine.js');
const haveEngine = fs.existsSync(enginePath);
if (haveEngine) global.TimerEngine = require(enginePath);
const R = require('../../ui-dist/lib/render.js');
require('../../ui-dist/lib/renderpage.js');
const needsEngine = { skip: haveEngine ? false : 'ui-dist/lib/engine.js is not present' };
const E = () => global.TimerEngine;

// A 2D context that measures every character as 0.5 em (a blank 0.25 em) and records what is
// drawn in canvas pixels, following translate and scale.
function recCtx() {
  const calls = [];
  let m = [1, 0, 0, 1, 0, 0];
  const stack = [];
  const ctx = {
    calls, font: '10px x', fillStyle: '#000', strokeStyle: '#000', globalAlpha: 1, lineWidth: 1, lineCap: 'butt',
    textAlign: 'left', textBaseline: 'alphabetic', letterSpacing: '0px',
    size() { return Number(/(\d+(?:\.\d+)?)px/.exec(this.font)[1]); },
    measureText(t) {
      let w = 0;
      for (const c of t) w += c === ' ' ? 0.25 : c === 'W' ? 2 : 0.5;
      return { width: w * this.size() };
    },
    save() { stack.push([m.slice(), this.globalAlpha, this.fillStyle]); },
    restore() { const s = stack.pop(); m = s[0]; this.globalAlpha = s[1]; this.fillStyle = s[2]; },
    translate(x, y) { m = [m[0], m[1], m[2], m[3], m[4] + m[0] * x, m[5] + m[3] * y]; },
    scale(a, b) { m = [m[0] * a, m[1], m[2], m[3] * b, m[4], m[5]]; },
    fillText(text, x, y) {
      calls.push({ op: 'text', text, x: m[4] + m[0] * x, y: m[5] + m[3] * y, px: this.size() * m[0], font: this.font, colour: this.fillStyle, align: this.textAlign });
    },
    fillRect(x, y, w, h) { calls.push({ op: 'rect', x: m[4] + m[0] * x, y: m[5] + m[3] * y, w: w * m[0], h: h * m[3], colour: this.fillStyle, alpha: this.globalAlpha }); },
    drawImage(img, x, y, w, h) { calls.push({ op: 'image', img, x: m[4] + m[0] * x, y: m[5] + m[3] * y, w: w * m[0], h: h * m[3] }); },
    fill() { calls.push({ op: 'fill', colour: this.fillStyle }); },
    stroke() { calls.push({ op: 'stroke', colour: this.strokeStyle, width: this.lineWidth, cap: this.lineCap }); },
    moveTo(x, y) { calls.push({ op: 'move', x: m[4] + m[0] * x, y: m[5] + m[3] * y }); },
    lineTo(x, y) { calls.push({ op: 'line', x: m[4] + m[0] * x, y: m[5] + m[3] * y }); },
    clearRect() { calls.push({ op: 'clear' }); },
  };
  for (const k of ['beginPath', 'arcTo', 'closePath', 'rect', 'clip', 'arc', 'ellipse']) ctx[k] = () => {};
  return ctx;
}
const texts = ctx => ctx.calls.filter(c => c.op === 'text');
const words = ctx => texts(ctx).map(c => c.text);
const para = (x, o) => Object.assign({ t: 'p', align: 'left', runs: [Object.assign({ x }, o && o.run)] }, o && o.block);
const lineTexts = L => L.items.filter(i => i.parts).map(i => i.parts.map(p => p.text).join(''));

test('page text layout', () => {
  const ctx = recCtx();
  // 1440 units at 64: 0.5 em = 32 units a letter, so 45 letters per line.
  const long = 'x'.repeat(100);
  assert.deepEqual(lineTexts(R.layoutPage(ctx, { blocks: [para(long)] }, 1440)), ['x'.repeat(45), 'x'.repeat(45), 'x'.repeat(10)]);
  assert.deepEqual(lineTexts(R.layoutPage(ctx, { blocks: [para('one  \n  two three')] }, 1440)), ['one', 'two three']);
  // Lines end without their trailing blanks and wrap before a word that would pass the column.
  assert.deepEqual(lineTexts(R.layoutPage(ctx, { blocks: [para('aaaa bbbb', { run: { s: 100 } })] }, 400)), ['aaaa', 'bbbb']);
  // A glyph wider than the column still moves on, one character per line; pairs stay whole.
  const huge = R.layoutPage(ctx, { blocks: [para('ab😀', { run: { s: 5000 } })] }, 100);
  assert.deepEqual(lineTexts(huge), ['a', 'b', '😀']);

  const ol = R.layoutPage(ctx, { blocks: [para('a', { block: { list: 'ol' } }), para('b', { block: { list: 'ol' } }), para('c', { block: { list: 'ol' } }),
    para('plain'), para('d', { block: { list: 'ol' } }), para('e', { block: { list: 'ul' } }), para('f', { block: { list: 'ol' } })] }, 1440);
  assert.deepEqual(ol.items.map(i => i.bullet || ''), ['1.', '2.', '3.', '', '1.', '•', '1.']);
  assert.equal(ol.items[0].x, 70);

  // Line height 1.28 × size (at least 38.4), baseline at 0.78 of it, 0.25 em after each block.
  const L = R.layoutPage(ctx, { blocks: [para('Hi', { block: { align: 'center' }, run: { s: 100 } }), { t: 'p', runs: [{ x: '' }] }, para('x', { run: { s: 10 } })] }, 1000);
  assert.deepEqual(L.items.map(i => [i.x, i.y, i.h]), [[450, 0.78 * 128, 128], [0, 128 + 25 + 81.92 + 0.78 * 49.152, 49.152]]);
  assert.equal(L.height, 128 + 25 + 81.92 + 49.152 + 2.5);
  // A picture that has not loaded takes 9/16 of its width; it resets the list count.
  const P = R.layoutPage(ctx, { blocks: [{ t: 'img', id: 'imgx', align: 'right' }, para('z', { block: { list: 'ol' } })] }, 1000);
  assert.deepEqual(P.items[0], { img: 'imgx', x: 400, y: 10, w: 600, h: 337.5 });
  assert.equal(P.items[1].bullet, '1.');
});

test('a word wider than the column breaks after a hyphen before it breaks between characters', () => {
  // One unit a character; the first line has `room`, the others `avail`.
  const w = t => Array.from(t).length;
  const cases = [
    // word, room, avail, lines
    ['Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-Ó', 47, 47, ['Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-', 'Ó']],
    ['Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-Ó', 40, 40, ['Montgomery-Fitzwilliam-Hargreaves-', 'Wolstenholme-Ó']],
    ['Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-Ó', 24, 24, ['Montgomery-Fitzwilliam-', 'Hargreaves-Wolstenholme-', 'Ó']],
    ['abcdefgh', 3, 3, ['abc', 'def', 'gh']],
    // No hyphen that fits: between characters, then the hyphen again in what is left.
    ['abcdefg-hi', 4, 4, ['abcd', 'efg-', 'hi']],
    ['ab-cdefghij', 6, 6, ['ab-', 'cdefgh', 'ij']],
    // The first line's room is its own.
    ['aa-bbbb-cc', 3, 5, ['aa-', 'bbbb-', 'cc']],
    // A leading hyphen, a run of hyphens and a trailing one are no break places.
    ['-abcdef', 3, 3, ['-ab', 'cde', 'f']],
    ['ab--cdef', 4, 4, ['ab--', 'cdef']],
    ['ab--cdef', 3, 3, ['ab-', '-cd', 'ef']],
    ['abcde-', 3, 3, ['abc', 'de-']],
    // U+2010 breaks; the non-breaking hyphen U+2011 does not.
    ['ab\u2010cdef', 4, 4, ['ab\u2010', 'cdef']],
    ['ab\u2011cdef', 4, 4, ['ab\u2011c', 'def']],
    // Whole code points, at least one a line even where none fits.
    ['😀-😀😀', 2, 2, ['😀-', '😀😀']],
    ['abc', 0, 0, ['a', 'b', 'c']],
  ];
  for (const [word, room, avail, lines] of cases) {
    assert.deepEqual(R.breakWord(word, room, avail, w), lines, word + ' in ' + room + '/' + avail);
  }

  // On the page: the long name breaks after its last hyphen that fits and the rest of the
  // name goes on with it (45 letters a line at 64 px in 1440 units).
  const ctx = recCtx();
  const name = 'Alexandra Montgomery-Fitzwilliam-Hargreaves-Wolstenholme-Ó Súilleabháin';
  assert.deepEqual(lineTexts(R.layoutPage(ctx, { blocks: [para(name)] }, 1440)),
    ['Alexandra', 'Montgomery-Fitzwilliam-Hargreaves-', 'Wolstenholme-Ó Súilleabháin']);
});

test('drawing a page: letterbox, shrinking and objects', () => {
  const ctx = recCtx();
  // A 4:3 rectangle: the page colour fills all of it, the page sits in the middle.
  R.drawPage(ctx, { bg: '#123456', blocks: [para('Hi', { block: { align: 'center' } })] }, 0, 0, 1200, 900);
  assert.deepEqual(ctx.calls.find(c => c.op === 'rect'), { op: 'rect', x: 0, y: 0, w: 1200, h: 900, colour: '#123456', alpha: 1 });
  const hi = texts(ctx)[0];
  assert.ok(Math.abs(hi.x - (600 - 0.75 * 32)) < 1e-9 && Math.abs(hi.px - 48) < 1e-9, JSON.stringify(hi));

  const sizeOf = (n, o) => {
    const c = recCtx();
    R.drawPage(c, Object.assign({ blocks: Array.from({ length: n }, () => para('line')) }, o), 0, 0, 1600, 900);
    return { px: texts(c)[0].px, top: texts(c)[0].y };
  };
  // 20 lines of 64: 20 × (81.92 + 16) = 1958 units, laid out again at about 0.38 of the size.
  assert.ok(Math.abs(sizeOf(20).px - 64 * 740 / 1958.4) < 0.5);
  assert.ok(Math.abs(sizeOf(400).px - 64 * 0.2) < 1e-9, 'never below a factor of 0.2');
  assert.ok(Math.abs(sizeOf(1, { valign: 'top' }).top - (80 + 0.78 * 81.92)) < 1e-9);
  assert.ok(sizeOf(1).top > 400, 'centred without valign');

  // Colours the canvas cannot read draw as the field's default, not as the previous colour.
  const bad = recCtx();
  R.drawPage(bad, { bg: 'url(x)', blocks: [para('A', { run: { c: 'nonsense(' } })] }, 0, 0, 1600, 900);
  assert.equal(bad.calls.find(c => c.op === 'rect').colour, '#000000');
  assert.equal(texts(bad)[0].colour, '#ffffff');
  R.drawPage(recCtx(), null, 0, 0, 10, 10); // no page: a black box

  const obj = (o) => { const c = recCtx(); R.drawObj(c, o); return c.calls; };
  assert.deepEqual(obj({ t: 'line', x: 500, y: 430, w: 600, h: 40, sw: 8 }).filter(c => c.op !== 'fill'),
    [{ op: 'move', x: 500, y: 450 }, { op: 'line', x: 1100, y: 450 }, { op: 'stroke', colour: '#ffffff', width: 8, cap: 'round' }]);
  assert.deepEqual(obj({ t: 'rect', x: 0, y: 0, w: 10, h: 10, hidden: true }), []);
  assert.deepEqual(obj({ t: 'img', img: 'imgnone', x: 1, y: 2, w: 30, h: 40 }).map(c => c.colour), ['rgba(255,255,255,.08)']);
  // A text object outlined but not filled gets its box stroked behind the text; bare text has no shape.
  const outlined = obj({ t: 'text', x: 0, y: 0, w: 400, h: 200, stroke: '#ff0000', sw: 4, blocks: [para('Hi')] });
  assert.deepEqual(outlined.filter(c => c.op === 'stroke' || c.op === 'text').map(c => c.op), ['stroke', 'text']);
  assert.deepEqual(obj({ t: 'text', x: 0, y: 0, w: 400, h: 200, blocks: [para('Hi')] }).map(c => c.op), ['text']);
  // Crawl text: paragraphs joined by three blanks; the plain text field without blocks.
  const crawl = obj({ t: 'crawl', x: 0, y: 0, w: 1600, h: 100, blocks: [para('One'), para('Two')] });
  assert.ok(crawl.some(c => c.op === 'text' && c.text === 'One   Two'));
  assert.ok(obj({ t: 'crawl', x: 0, y: 0, w: 1600, h: 100, text: 'Plain' }).some(c => c.op === 'text' && c.text === 'Plain'));
  // Text objects shrink to a floor of 0.15.
  const tall = obj({ t: 'text', x: 0, y: 0, w: 400, h: 100, pad: 0, blocks: Array.from({ length: 200 }, () => para('w')) });
  assert.ok(Math.abs(tall.find(c => c.op === 'text').px - 64 * 0.15) < 1e-9);
});

test('words only: page text order, fit and colours', () => {
  const page = {
    blocks: [para('first'), { t: 'img', id: 'imgq' }],
    objs: [{ t: 'text', x: 500, y: 300, blocks: [para('right')] }, { t: 'text', x: 100, y: 300, blocks: [para('left')] },
      { t: 'text', x: 0, y: 100, blocks: [para('top')] }, { t: 'text', x: 0, y: 0, hidden: true, blocks: [para('hidden')] }],
  };
  assert.deepEqual(R.textBlocks(page).map(b => b.runs[0].x), ['first', 'top', 'left', 'right']);
  assert.equal(R.pageHasCrawl({ objs: [{ t: 'crawl', hidden: true }] }), false);
  assert.equal(R.pageHasCrawl({ objs: [{ t: 'crawl' }] }), true);

  const colours = [['#1d4ed8', '#ffffff'], ['#fde047', '#fde047'], ['fde047', '#fde047'], ['red', '#fff'], [undefined, '#fff']];
  for (const [c, want] of colours) {
    const ctx = recCtx();
    R.fitPageText(ctx, { blocks: [para('Word', { run: { c } })] }, 0, 0, 1600, 900, {});
    assert.equal(texts(ctx)[0].colour, want, String(c));
  }
  const muted = recCtx();
  R.fitPageText(muted, { blocks: [para('Word', { run: { c: '#fde047' } })] }, 0, 0, 1600, 900, { muted: true });
  assert.equal(texts(muted)[0].colour, '#9a9a9a');
  assert.equal(R.fitPageText(recCtx(), { blocks: [para('   ')], objs: [] }, 0, 0, 100, 100, {}), 0);
  // The largest scale that fits, found by halving, within maxK; centred unless top-aligned.
  const fit = recCtx();
  const H = R.fitPageText(fit, { blocks: [para('ab')] }, 0, 0, 1600, 900, { maxK: 1 });
  assert.ok(Math.abs(H - (81.92 + 16)) < 0.1 && Math.abs(texts(fit)[0].px - 64) < 0.1, H);
  const wide = recCtx();
  R.fitPageText(wide, { blocks: [para('x'.repeat(50))] }, 0, 0, 800, 60, {});
  assert.ok(texts(wide).length === 1 && texts(wide)[0].px * 25 <= 800 + 1e-6, 'one line, as large as the width allows');
  // Pictures are left out.
  assert.equal(fit.calls.filter(c => c.op === 'image' || c.colour === 'rgba(255,255,255,.08)').length, 0);
});

const T0 = Date.UTC(2025, 2, 1, 9, 0, 0);
function slideState(pages, o) {
  const s = E().createState({ title: 'Gala', items: [{ id: 'a', title: 'Item', durationSec: 600 }] });
  s.slide = Object.assign({ noteId: 'n1', title: 'Welcome', pages, index: 0, rev: 1, at: T0 }, o);
  return s;
}
const pg = x => ({ bg: '#000000', blocks: [para(x)] });

test('slide transitions start on a new page only', needsEngine, () => {
  const s = slideState([pg('one'), pg('two'), pg('three')], { noteId: 'tr', fx: { type: 'slide', ms: 700 } });
  assert.equal(R.transitioning(s, T0), false, 'the first page never animates');
  s.slide.index = 1; s.slide.rev = 2;
  assert.equal(R.transitioning(s, T0 + 1000), true);
  assert.equal(R.transitioning(s, T0 + 1699), true);
  assert.equal(R.transitioning(s, T0 + 1700), false);
  // Mid-way the old page is half gone to the left and the new one comes in from the right.
  const ctx = recCtx();
  s.slide.index = 2; s.slide.rev = 3;
  R.transitioning(s, T0 + 2000);
  R.drawLivePage(ctx, s, s.slide.pages[2], 0, 0, 1600, 900, null, T0 + 2350);
  const [old, neu] = texts(ctx);
  assert.deepEqual([old.text, neu.text], ['two', 'three']);
  assert.ok(Math.abs(old.x - (80 - 800)) < 1e-6 && Math.abs(neu.x - (80 + 800)) < 1e-6, JSON.stringify([old.x, neu.x]));
  s.slide.rev = 4; // replaying the same page does not animate
  assert.equal(R.transitioning(s, T0 + 5000), false);
  s.slide.fx = { type: 'none' };
  s.slide.index = 0;
  assert.equal(R.transitioning(s, T0 + 6000), false);
});

test('page and lyrics presets say what is on air', needsEngine, () => {
  const five = slideState([1, 2, 3, 4, 5].map(i => pg('p' + i)), { index: 4, noteId: 'five' });
  const lyr = (o) => Object.assign(E().createState({ title: 'G', items: [] }), { lyrics: Object.assign({ source: 'x', kind: 'lyrics', song: 'Song', section: 'Verse 1', nextSection: 'Chorus', current: ['Line one'], next: ['Next line'], stale: false }, o) });
  const plain = E().createState({ title: 'G', items: [] });
  const cases = [
    ['pagenext', five, ['END OF NOTE', 'Page 5 of 5', 'Welcome', 'p5'], []],
    ['pagestack', five, ['NEXT  ·  end of note  ·  Welcome', 'END OF NOTE'], []],
    ['pagestack', slideState([pg('a'), pg('b')], { noteId: 'two' }), ['NEXT  ·  page 2 of 2  ·  Welcome', 'a', 'b'], []],
    ['pagetext', slideState([{ blocks: [{ t: 'img', id: 'imgq' }] }], { noteId: 'pic' }), ['(black page)', 'END OF NOTE  ·  Welcome'], []],
    ['pagetext', plain, ['NO PAGE LIVE'], []],
    ['lyrics', plain, ['CHOOSE THE HALVICOR LYRICS SOURCE IN SCREENS & NDI'], []],
    ['lyrics', lyr({ kind: 'clear' }), ['(nothing on screen)', 'SONG  ·  VERSE 1'], []],
    ['lyrics', lyr({ stale: true }), ['Line one', 'NO SIGNAL', 'NEXT  ·  CHORUS', 'Next line'], []],
    ['lyrics', lyr({ kind: 'header' }), ['NEXT'], ['Next line']],
    ['lyrics', lyr({ kind: 'none', stale: true }), ['NO SIGNAL FROM HALVICOR LYRICS'], []],
    ['lyricsnow', lyr({}), ['Line one'], ['NEXT  ·  CHORUS', 'SONG  ·  VERSE 1']],
    ['lyricshybrid', lyr({ next: [] }), ['END OF SONG', 'Song', 'Verse 1', 'NEXT  ·  CHORUS', 'CHOOSE THE HALVICOR LYRICS SOURCE IN SCREENS & NDI'], []],
    ['ewcur', Object.assign(lyr({}), { feeds: { ew: 'PC (EW)' } }), ['NDI needs the desktop app'], []],
    ['ewnext', plain, ['CHOOSE THE EASYWORSHIP SOURCE IN SCREENS & NDI', 'CHOOSE THE EASYWORSHIP (NEXT SLIDE) SOURCE IN SCREENS & NDI'], []],
  ];
  for (const [preset, state, want, not] of cases) {
    const ctx = recCtx();
    R.draw(ctx, 1920, 1080, state, { preset, font: 'georgia' }, T0 + 1000, null);
    const got = words(ctx);
    for (const w of want) assert.ok(got.includes(w), `${preset}: "${w}" in ${JSON.stringify(got)}`);
    for (const w of not) assert.ok(!got.includes(w), `${preset}: no "${w}"`);
    // Lyrics words are drawn in inter whatever the layout's font.
    const line = texts(ctx).find(c => c.text === 'Line one' || c.text === 'Next line');
    if (line) assert.ok(/^400 \d+px "QV Sans"/.test(line.font), line.font);
  }
  // A stopped NDI feed keeps its last picture, dimmed, under the no-signal text.
  const frame = { width: 160, height: 90 };
  const N = { available: true, get: () => frame, lastFrameAt: () => T0 - 4000, version: () => 1 };
  const ctx = recCtx();
  R.draw(ctx, 1920, 1080, Object.assign(lyr({}), { feeds: { ew: 'PC (EW)' } }), { preset: 'ewcur' }, T0, N);
  assert.ok(ctx.calls.some(c => c.op === 'image' && c.img === frame && c.w === 1920));
  assert.ok(ctx.calls.some(c => c.op === 'rect' && c.colour === 'rgba(0,0,0,.6)'));
  assert.ok(words(ctx).includes('NO SIGNAL FROM EASYWORSHIP'));
  const live = recCtx();
  R.draw(live, 1920, 1080, Object.assign(lyr({}), { feeds: { ew: 'PC (EW)' } }), { preset: 'ewcur' }, T0, Object.assign({}, N, { lastFrameAt: () => T0 - 100 }));
  assert.deepEqual(words(live), []);
});

test('every preset has a label and its own drawer, and one that shows NDI pictures redraws on a new frame', needsEngine, () => {
  const s = Object.assign(E().createState({ title: 'Gala', items: [{ id: 'a', title: 'Item', speaker: 'Ann', durationSec: 600 }] }),
    { message: 'Wrap up', feeds: { lyrics: 'PC (Lyrics)', ew: 'PC (EW)', ewNext: 'PC (EW next)' } });
  const drawn = (layout, N) => { const ctx = recCtx(); R.draw(ctx, 1920, 1080, s, layout, T0, N); return JSON.stringify(ctx.calls); };
  const askers = [];
  for (const [key, p] of Object.entries(R.PRESETS)) {
    assert.ok(typeof p.label === 'string' && p.label.trim(), `${key} has a label`);
    // A key without a drawer of its own is drawn as the speaker screen with its settings.
    if (key !== 'speaker') {
      assert.notEqual(drawn({ preset: key }, null), drawn({ preset: 'speaker', show: p.show, bg: p.bg }, null), `${key} has its own drawer`);
    }
    let frames = 1, asked = false;
    const N = { available: true, get: () => { asked = true; return null; }, lastFrameAt: () => T0, version: () => frames };
    drawn({ preset: key }, N);
    const before = R.signature(s, { preset: key }, T0, N);
    frames++;
    const after = R.signature(s, { preset: key }, T0, N);
    if (asked) askers.push(key);
    assert.equal(before !== after, asked, `${key}: ${asked ? 'draws NDI pictures but a new frame keeps its signature' : 'a new frame changes a picture without NDI'}`);
  }
  assert.deepEqual(askers.sort(), ['ewcur', 'ewnext', 'lyricshybrid', 'lyricsndi']);
});

test('multiview cells, tiles and added parts', needsEngine, () => {
  const s = E().createState({ title: 'Gala', items: [1, 2, 3].map(i => ({ id: 'i' + i, title: 'Item ' + i, durationSec: 600, plannedStart: T0 + (i - 1) * 600000 })) });
  const asked = [];
  const N = { available: true, get: (src, q) => { asked.push([src, q]); return null; }, lastFrameAt: () => 0, version: () => 0 };
  const boxes = [];
  const tiles = [{ kind: 'element', el: 'programme' }, { kind: 'ndi', source: 'HOST (Cam 1)' }, { kind: 'layout', preset: 'multiview' }, { kind: 'cam' }, { kind: 'element', el: 'clock' }, { kind: 'element', el: 'next' }];
  const ctx = recCtx();
  R.draw(ctx, 1920, 1080, s, { preset: 'multiview', grid: '2x2', tiles }, T0, N, boxes);
  // Gap 6 px: the first cell starts at 3 and is 954 wide.
  assert.deepEqual(boxes.map(b => [b.name, b.x, b.y, b.w, b.h]), [['tile0', 3, 3, 954, 534], ['tile1', 963, 3, 954, 534], ['tile2', 3, 543, 954, 534], ['tile3', 963, 543, 954, 534]]);
  assert.deepEqual(boxes.map(b => b.label), ['Tile 1 · Programme & progress', 'Tile 2 · NDI: Cam 1', 'Tile 3 · Multiview', 'Tile 4 · Camera']);
  const got = words(ctx);
  for (const w of ['3 items', 'NO SIGNAL', 'EMPTY', 'CAMERAS NEED THE DESKTOP APP ON THIS COMPUTER', 'Cam 1', 'Programme & progress']) assert.ok(got.includes(w), w);
  assert.ok(!got.includes('NEXT'), 'a tile beyond the grid is never drawn');
  assert.deepEqual(asked, [['HOST (Cam 1)', 'low']]); // a quarter cell is not big
  // Label bands stay between 14 and 40 px high.
  const band = ctx.calls.filter(c => c.op === 'rect' && c.colour === 'rgba(0,0,0,.7)').map(c => c.h);
  assert.deepEqual(band, [40, 40, 40]);

  // c4 in auto: the centre (0.36 of the area) high, the bottom tiles (0.2) low; "medium" for all.
  const q = (ndiq) => {
    asked.length = 0;
    R.draw(recCtx(), 1920, 1080, s, { preset: 'multiview', grid: 'c4', ndiq, tiles: [{ kind: 'ndi', source: 'A' }, null, null, { kind: 'ndi', source: 'B' }] }, T0, N);
    return asked.map(a => a.join(':'));
  };
  assert.deepEqual(q('auto'), ['A:high', 'B:low']);
  assert.deepEqual(q('medium'), ['A:medium', 'B:medium']);

  // Programme and status elements through a running programme.
  const el = (key, state, t) => { const c = recCtx(); R.elementTile(c, 600, 400, state, key, t, R.content(state, t)); return words(c); };
  const run = E().createState({ title: 'Gala', items: JSON.parse(JSON.stringify(s.items)) });
  E().start(run, T0 + 20000);
  assert.ok(el('status', run, T0 + 30000).includes('On time'));
  E().next(run, T0 + 720000); // item 2 planned at +600 s, started two minutes late
  assert.ok(el('programme', run, T0 + 730000).includes('Item 2 of 3'));
  assert.ok(el('status', run, T0 + 730000).includes('2 min behind'));
  const fin = JSON.parse(JSON.stringify(run));
  fin.status = 'finished';
  assert.ok(el('programme', fin, T0 + 3600000).includes('Finished'));

  // A part covering a fifth of the screen is big; the holding screen hides parts with the preset.
  asked.length = 0;
  const parts = [{ id: 'p1', kind: 'ndi', source: 'P', x: 0, y: 0, w: 0.5, h: 0.4 }, { id: 'p2', kind: 'ndi', source: 'Q', x: 0.5, y: 0.5, w: 0.2, h: 0.2 }];
  const pb = [];
  R.draw(recCtx(), 1920, 1080, run, { preset: 'speaker', parts }, T0 + 730000, N, pb);
  assert.deepEqual(asked.map(a => a.join(':')), ['P:high', 'Q:low']);
  assert.deepEqual(pb.filter(b => b.name.startsWith('part:')).map(b => b.label), ['NDI: P', 'NDI: Q']);
  asked.length = 0;
  run.screen = 'holding';
  R.draw(recCtx(), 1920, 1080, run, { preset: 'speaker', parts }, T0 + 730000, N);
  assert.deepEqual(asked, []);
});

test('a lower-third layout tile shows its bar on black', needsEngine, () => {
  const s = E().createState({ title: 'Gala', items: [{ id: 'a', title: 'Item', durationSec: 600 }] });
  E().start(s, T0);
  const ctx = recCtx();
  R.draw(ctx, 1920, 1080, s, { preset: 'multiview', grid: '1x1', tiles: [{ kind: 'layout', preset: 'lowerthird' }] }, T0 + 1000, null);
  const i = ctx.calls.findIndex(c => c.op === 'clear' && ctx.calls.indexOf(c) > 0);
  assert.ok(ctx.calls.slice(i + 1).some(c => c.op === 'rect' && c.colour === '#000'), 'black under the bar');
});

test('every draw reads the state afresh, also after a draw that failed', needsEngine, () => {
  const s = E().createState({ title: 'Gala', items: [{ id: 'a', title: 'First', durationSec: 600 }, { id: 'b', title: 'Second', durationSec: 600 }] });
  E().start(s, T0);
  const at = T0 + 1000;
  const mv = { preset: 'multiview', grid: '2x2', tiles: [{ kind: 'element', el: 'message' }, { kind: 'layout', preset: 'speaker' }, { kind: 'element', el: 'title' }] };
  const drawn = (N) => { const c = recCtx(); R.draw(c, 1920, 1080, s, mv, at, N); return words(c); };
  s.message = 'Wrap up';
  assert.equal(drawn().filter(w => w === 'Wrap up').length, 2, 'the message tile and the nested speaker layout');
  // A frame source that throws ends that draw; the next one, same time, sees the new state.
  const broken = { available: true, get: () => { throw new Error('gone'); }, lastFrameAt: () => 0, version: () => 0 };
  assert.throws(() => R.draw(recCtx(), 1920, 1080, s, Object.assign({}, mv, { tiles: [{ kind: 'ndi', source: 'X' }] }), at, broken));
  E().next(s, at);
  s.message = 'Now';
  const got = drawn();
  assert.ok(got.includes('Now') && !got.includes('Wrap up'));
  assert.ok(got.includes('Second') && !got.includes('First'));
});

test('banners and crawler bands stack from the edges; what sits at an edge moves in past the bands', needsEngine, () => {
  const s = E().createState({ title: 'Gala', items: [1, 2, 3].map(i => ({ id: 'i' + i, title: 'Item ' + i, speaker: i === 1 ? 'Ana' : '', durationSec: 600, timing: 'countdown' })) });
  E().start(s, T0);
  s.message = 'Two minutes';
  s.cue = { id: 'q', title: 'House lights', desc: 'Fade to 30%', color: '#3b82f6' };
  const band = (id, pos, extra) => Object.assign({ id, name: '', text: 'news ' + id, on: true, startedAt: T0, speed: 120, pos, size: 8, loops: 0 }, extra);
  const draw = (layout, crawlers) => {
    s.crawlers = crawlers;
    const boxes = [];
    R.draw(recCtx(), 1920, 1080, s, layout, T0 + 5000, null, boxes);
    return boxes;
  };
  const by = (boxes, n) => boxes.find(b => b.name === n);
  const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} is not ${b}`);
  const s13 = 0.13 * 1080, hp = 1080 - s13;

  // Two bottom bands (the first lowest) and one switched off; the banners sit on the bands.
  const two = [band('c1', 'bottom', { name: 'News' }), band('c2', 'bottom'), band('c3', 'top', { on: false })];
  let b = draw({ preset: 'speaker' }, two);
  assert.deepEqual([by(b, 'crawl-c1').y, by(b, 'crawl-c1').h, by(b, 'crawl-c2').y, by(b, 'crawl-c2').h], [994, 86, 908, 86]);
  assert.deepEqual([by(b, 'crawl-c1').label, by(b, 'crawl-c2').label], ['News', 'Crawler']);
  assert.equal(by(b, 'crawl-c3'), undefined);
  near(by(b, 'message').y + by(b, 'message').h, 908, 'message on the bands');
  near(by(b, 'message').h, s13, 'message height');
  near(by(b, 'cue').y + by(b, 'cue').h, by(b, 'message').y, 'cue on the message');
  near(by(b, 'cue').h, 0.2 * hp, 'cue height');
  // Drawn over the preset's rows it now overlaps, under the bands.
  const order = b.map(x => x.name);
  assert.ok(order.indexOf('message') > order.indexOf('next') && order.indexOf('cue') > order.indexOf('next'), order.join());
  assert.deepEqual(order.slice(-2), ['crawl-c1', 'crawl-c2']);

  // At the very bottom with no band on show: none, crawlers not shown on this layout, a
  // repeat count run out, or a band the layout editor moved away from the edge.
  const alone = [
    [{ preset: 'speaker' }, []],
    [{ preset: 'speaker', show: { crawl: false } }, two],
    [{ preset: 'speaker' }, [band('c1', 'bottom', { loops: 1, startedAt: T0 - 3600000 })]],
    [{ preset: 'speaker', pos: { 'crawl-c1': { x: 0, y: -0.4, s: 1 } } }, [band('c1', 'bottom')]],
  ];
  for (const [layout, crawlers] of alone) {
    b = draw(layout, crawlers);
    near(by(b, 'message').y, 1080 - s13, JSON.stringify(layout));
    near(by(b, 'cue').y + by(b, 'cue').h, hp, JSON.stringify(layout));
  }
  // Without the message the cue banner is the one at the edge.
  const cueOn = by(draw({ preset: 'speaker', show: { message: false } }, two), 'cue');
  near(cueOn.y + cueOn.h, 908, 'cue alone on the bands');
  const cueAlone = by(draw({ preset: 'speaker', show: { message: false } }, []), 'cue');
  near(cueAlone.y + cueAlone.h, 1080, 'cue alone at the bottom');

  // A top band: the top line moves under it; an info bar follows its band or its banners.
  const top = [band('t1', 'top'), band('b1', 'bottom')];
  b = draw({ preset: 'speaker' }, top);
  for (const n of ['programme', 'timeOfDay']) near(by(b, n).y + by(b, n).h / 2, 86 + 0.045 * 1080, n);
  near(by(b, 'message').y + s13, 994, 'message on the one bottom band');
  b = draw({ preset: 'pagenext' }, top);
  near(by(b, 'infobar').y + by(b, 'infobar').h, by(b, 'cue').y, 'bottom info bar on the banners');
  near(by(b, 'message').y + s13, 994, 'pages message on the band');
  b = draw({ preset: 'pagenext', show: { message: false, cue: false } }, top);
  near(by(b, 'infobar').y + by(b, 'infobar').h, 994, 'bottom info bar on the band');
  assert.equal(by(draw({ preset: 'ewnext', bar: 'top' }, top), 'infobar').y, 86);
  assert.equal(by(draw({ preset: 'ewnext', bar: 'top' }, []), 'infobar').y, 0);

  // Nothing else moves.
  const edge = /^(message|cue|programme|timeOfDay|infobar|crawl-.*)$/;
  for (const layout of [{ preset: 'speaker' }, { preset: 'runsheet' }, { preset: 'cues' }, { preset: 'clock', show: { title: true } },
    { preset: 'pagenext' }, { preset: 'ewnext', bar: 'top' }, { preset: 'lyrics', bar: 'bottom' }]) {
    const rest = (list) => list.filter(x => !edge.test(x.name)).map(x => JSON.stringify(x)).sort();
    assert.deepEqual(rest(draw(layout, top.concat(two))), rest(draw(layout, [])), JSON.stringify(layout));
  }
});
