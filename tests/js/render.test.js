'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const fs = require('fs');

// The engine lives beside the renderer; ZQ_ENGINE may point at another copy of it.
const enginePath = process.env.ZQ_ENGINE || path.join(__dirname, '../../ui-dist/lib/engine.js');
const haveEngine = fs.existsSync(enginePath);
if (haveEngine) global.TimerEngine = require(enginePath);
const R = require('../../ui-dist/lib/render.js');
const needsEngine = { skip: haveEngine ? false : 'ui-dist/lib/engine.js is not present' };
const E = () => global.TimerEngine;

// A 2D context that measures text as a fixed width per character and records what is drawn.
function fakeCtx() {
  const calls = [];
  const ctx = {
    calls, font: '10px x', fillStyle: '#000', globalAlpha: 1, textAlign: 'left', textBaseline: 'alphabetic', letterSpacing: '0px',
    size() { return Number(/(\d+(?:\.\d+)?)px/.exec(this.font)[1]); },
    measureText(t) {
      const s = this.size();
      let w = 0;
      for (const c of t) w += /[0-9]/.test(c) ? (c === '1' ? 0.4 : 0.6) * s : c === ':' ? 0.3 * s : c === ' ' ? 0.25 * s : 0.5 * s;
      return { width: w };
    },
    fillText(text, x, y) { calls.push({ op: 'text', text, x, y, size: this.size(), align: this.textAlign, colour: this.fillStyle }); },
    fillRect(x, y, w, h) { calls.push({ op: 'rect', x, y, w, h, colour: this.fillStyle }); },
    fill() { calls.push({ op: 'fill', colour: this.fillStyle }); },
    clearRect() { calls.push({ op: 'clear' }); },
  };
  for (const m of ['save', 'restore', 'translate', 'scale', 'beginPath', 'moveTo', 'arcTo', 'closePath', 'rect', 'clip']) ctx[m] = () => {};
  return ctx;
}
const texts = ctx => ctx.calls.filter(c => c.op === 'text');

const T0 = Date.UTC(2025, 2, 1, 9, 0, 0);
function items(n, extra) {
  return Array.from({ length: n }, (_, i) => Object.assign({ id: 'i' + i, title: 'Item ' + (i + 1), speaker: i === 0 ? 'Ana' : '', durationSec: 600, timing: 'countdown' }, extra && extra(i)));
}
function running(opts) {
  const s = E().createState({ title: 'Gala', items: opts.items || items(3) });
  if (opts.ot) s.ot = Object.assign(s.ot, opts.ot);
  E().start(s, T0);
  return s;
}

test('resolve fills a stored layout from its preset', () => {
  const speakerShow = { programme: true, timeOfDay: true, title: true, speaker: true, next: true, progress: true, message: true, cue: true };
  const cases = [
    [undefined, { preset: 'speaker', show: speakerShow, bg: 'black', font: 'inter', clockFont: 'jetbrains', followScreen: true }],
    [{ preset: 'multiview', bg: 'transparent', followScreen: true, grid: 'zz', ndiq: 'ultra' },
      { preset: 'multiview', bg: 'black', followScreen: false, grid: '2x2', ndiq: 'auto', labels: true }],
    [{ preset: 'clock', bar: 'top' }, { preset: 'clock', bar: undefined }],
    [{ preset: 'page', bar: 'side' }, { bar: 'none' }],
    [{ preset: 'pagenext' }, { bar: 'bottom' }],
    [{ preset: 'lyrics', bar: 'top' }, { bar: 'top' }],
    [{ show: { message: false } }, { show: Object.assign({}, speakerShow, { message: false, cue: true }) }],
    [{ pos: {}, parts: [], z: {}, trim: 'yes' }, { pos: undefined, parts: undefined, z: undefined, trim: undefined }],
    [{ pos: { clock: { x: 0.1, y: 0, s: 1 } }, trim: true }, { pos: { clock: { x: 0.1, y: 0, s: 1 } }, trim: true }],
    [{ preset: 'nonesuch' }, { preset: 'nonesuch', show: speakerShow, bg: 'black' }],
    [{ preset: 'lowerthird' }, { bg: 'transparent' }],
    [{ preset: 'lowerthird', bg: 'green', font: 'oswald', clockFont: 'Avenir Next', followScreen: false }, { bg: 'green', font: 'oswald', clockFont: 'Avenir Next', followScreen: false }],
    [{ preset: 'speaker', grid: 'c4', tiles: [], labels: false, extra: 1 }, { grid: undefined, tiles: undefined, labels: undefined, extra: undefined }],
  ];
  for (const [input, want] of cases) {
    const got = R.resolve(input);
    for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], JSON.stringify(input) + ' ' + k);
  }
  assert.deepEqual(Object.keys(R.resolve()), ['preset', 'show', 'bg', 'font', 'clockFont', 'followScreen']);
  assert.deepEqual(R.resolve({ preset: 'multiview' }).tiles, [{ kind: 'layout', preset: 'speaker' }, { kind: 'layout', preset: 'runsheet' }]);
  // Resolving never writes into the preset table.
  R.resolve({ show: { title: false } });
  assert.equal(R.PRESETS.speaker.show.title, true);
});

test('preset show defaults: cue follows message unless the preset says otherwise', () => {
  const on = k => Object.keys(R.PRESETS[k].show).filter(s => R.PRESETS[k].show[s]);
  assert.deepEqual(on('audience'), ['programme', 'title', 'speaker', 'next', 'progress']);
  assert.deepEqual(on('cues'), ['timeOfDay', 'title', 'progress', 'message']);
  assert.deepEqual(on('ewcur'), ['message', 'cue']);
  assert.deepEqual(on('clock'), []);
  assert.equal(R.PRESETS.pagetext.pages, true);
  assert.equal(R.PRESETS.lyricsndi.lyrics, true);
  assert.equal(R.PRESETS.clock.pages, undefined);
});

test('font stacks', () => {
  const text = ', "QV Sans", -apple-system, "Segoe UI", Roboto, Arial, "QV Symbols", "QV Emoji", sans-serif';
  const mono = ', "QV Mono", ui-monospace, Menlo, Consolas, monospace';
  const cases = [
    ['inter', false, '"QV Sans"' + text],
    ['jetbrains', true, '"QV Mono"' + mono],
    ['times', false, '"Times New Roman", Times' + text],
    ['Avenir Next', false, '"Avenir Next"' + text],
    ['  Evil"; } body { x\\ ', false, '"Evil  body  x"' + text],
    ['', true, mono.slice(2)],
    [null, false, text.slice(2)],
    ['toString', false, '"toString"' + text],
  ];
  for (const [k, m, want] of cases) assert.equal(R.fontStack(k, m), want, String(k));
});

test('default tiles of focus grids, short names', () => {
  assert.equal(R.defaultTiles('2x2'), null);
  assert.equal(R.defaultTiles('nope'), null);
  const c8 = R.defaultTiles('c8');
  // The c8 table lists five element tiles before the empty seventh cell.
  assert.equal(c8.length, 9);
  assert.deepEqual(c8[0], { kind: 'ndi', source: '' });
  assert.deepEqual(c8[6], { kind: 'empty' });
  assert.deepEqual(c8.map(t => t.el).filter(Boolean), ['programme', 'status', 'timeofday', 'next', 'message', 'title', 'clock']);
  assert.equal(R.defaultTiles('c4', 'PC (Cam)')[0].source, 'PC (Cam)');
  for (const g of Object.keys(R.GRIDS)) if (R.GRIDS[g].focus) assert.equal(R.defaultTiles(g).length, R.GRIDS[g].cells.length, g);
  assert.deepEqual(R.GRIDS['3x3'].cells[4], [1 / 3, 1 / 3, 1 / 3, 1 / 3]);
  for (const [n, want] of [['STUDIO-PC (Lyrics Out)', 'Lyrics Out'], ['Camera', 'Camera'], ['A (b) (c)', 'c'], ['A (b) x', 'A (b) x'], [null, ''], ['', '']]) {
    assert.equal(R.shortName(n), want);
  }
});

test('screen list records', () => {
  const d = R.defaultOutputs();
  assert.deepEqual(d, [{ id: 'stage', name: 'Stage', main: true, layout: { preset: 'speaker' }, screen: null, fill: true, open: false,
    ndi: { enabled: false, name: 'Zivoridor Stage', res: '1920x1080' } }]);
  assert.notEqual(R.defaultOutputs()[0], d[0]);
  const a = { id: 'a' }, b = { id: 'b', open: true }, c = { id: 'c', ndi: { enabled: true } }, m = { id: 'm', main: true };
  assert.equal(R.mainOutput([a, b, c, m]), m);
  assert.equal(R.mainOutput([a, c, b]), b);
  assert.equal(R.mainOutput([a, c]), c);
  assert.equal(R.mainOutput([a]), a);
  assert.equal(R.mainOutput([]), null);
  assert.equal(R.webOffered([a, m], m), true);
  assert.equal(R.webOffered([a, m], a), false);
  assert.equal(R.webOffered([Object.assign({ web: false }, m), Object.assign({ web: true }, a)].concat([]), m), false);
  const wa = Object.assign({ web: true }, a);
  assert.equal(R.webOffered([m, wa], wa), true);
  assert.match(R.newOutputId(), /^o[0-9a-z]{6}$/);
  assert.match(R.newPartId(), /^p[0-9a-z]{5}$/);
  for (const [p, want] of [
    [{ x: 0.12345, y: -0.5, s: 1.234 }, { x: 0.123, y: -0.5, s: 1.23 }],
    [{ x: 0, y: 0, s: 1 }, null],
    [{ x: 0.0001, y: 0, s: 1.001 }, null],
    [{ x: 0.2, s: 9 }, { x: 0.2, y: 0, s: 4 }],
    [{ y: 0.1, s: 0.1 }, { x: 0, y: 0.1, s: 0.25 }],
  ]) assert.deepEqual(R.normPos(p), want);
});

test('content of ready, running, finished and overtime states', needsEngine, () => {
  const s = E().createState({ items: items(2, i => ({ plannedStart: T0 + 90000 + i * 600000 })) });
  let C = R.content(s, T0);
  assert.equal(C.clock, '01:30');
  assert.equal(C.tag, 'Starting soon');
  assert.equal(C.title, 'Item 1');
  assert.equal(C.speaker, 'Ana');
  assert.equal(C.next, 'Item 2');
  C = R.content(E().createState({ items: items(2) }), T0);
  assert.equal(C.clock, '10:00');
  assert.equal(C.tag, '');
  C = R.content(E().createState({}), T0);
  assert.equal(C.title, 'Waiting for programme…');
  assert.equal(C.clock, '00:00');

  const f = running({});
  E().finish(f, T0 + 1000);
  C = R.content(f, T0 + 2000);
  assert.deepEqual([C.title, C.clock, C.tag], ['Thank you', '00:00', '']);

  // 10 s over: bright half at an even 500 ms bucket, dark half at an odd one.
  const bright = T0 + 610000, dark = T0 + 610500;
  const flash = running({ ot: { bg: 'flash', blink: true } });
  let b = R.content(flash, bright), d = R.content(flash, dark);
  assert.deepEqual([b.phase, b.tag, b.clock, b.overBg, b.blinkOff, b.bgDim], ['over', 'Overtime', '+00:10', '#3a0000', false, false]);
  assert.deepEqual([d.overBg, d.bgDim, d.blinkOff], [null, true, true]);
  const steady = running({ ot: { bg: 'steady' } });
  assert.deepEqual([R.content(steady, bright).overBg, R.content(steady, dark).overBg, R.content(steady, dark).bgDim], ['#3a0000', '#3a0000', false]);
  const off = running({ ot: { bg: 'off' } });
  assert.deepEqual([R.content(off, bright).overBg, R.content(off, dark).overBg], [null, null]);
  const old = running({});
  old.ot = { flash: false };
  d = R.content(old, dark);
  assert.deepEqual([d.overBg, d.blinkOff], ['#3a0000', false]);
  const paused = running({ ot: { bg: 'flash', blink: true } });
  E().pause(paused, T0 + 610000);
  d = R.content(paused, dark + 10000);
  assert.deepEqual([d.tag, d.blinkOff, d.bgDim, d.paused], ['Paused', false, false, true]);

  const stop = running({ items: items(2, () => ({ overtime: false })) });
  C = R.content(stop, T0 + 605000);
  assert.deepEqual([C.clock, C.tag, C.phase], ['00:00', 'Time up', 'danger']);
  C = R.content(running({}), T0 + 300000);
  assert.equal(C.progress, 0.5);
  assert.equal(R.content(running({}), T0 + 123457).progress, Math.round(400 * 123457 / 600000) / 400);

  const h = E().createState({});
  delete h.holdingText;
  assert.equal(R.content(h, T0).holdingText, 'We\'ll begin shortly');
  h.holdingText = '';
  assert.equal(R.content(h, T0).holdingText, '');
  h.message = 'Hi'; h.messageFlash = true;
  assert.deepEqual([R.content(h, bright).msgOn, R.content(h, dark).msgOn], [true, false]);
  h.messageFlash = false;
  assert.equal(R.content(h, dark).msgOn, true);
});

test('render signature changes exactly when the picture does', needsEngine, () => {
  const hour = running({ items: [{ id: 'a', title: 'Long one', durationSec: 3600 }, { id: 'b', title: 'B', durationSec: 60 }] });
  const L = { preset: 'speaker', show: { timeOfDay: false } };
  const at = T0 + 10000 + 100; // 100 ms into a countdown second
  assert.equal(R.signature(hour, L, at), R.signature(hour, L, at + 400));
  assert.notEqual(R.signature(hour, L, at), R.signature(hour, L, at + 1000));

  hour.message = 'Wrap up'; hour.messageFlash = true;
  assert.notEqual(R.signature(hour, L, at), R.signature(hour, L, at + 500));
  hour.message = '';

  // A crawler that is on moves the picture every 16 ms; switched off it does not.
  hour.crawlers = [{ id: 'c1', text: 'News', on: true, startedAt: T0, speed: 120, pos: 'bottom', size: 8, loops: 0 }];
  assert.notEqual(R.signature(hour, L, at), R.signature(hour, L, at + 20));
  assert.equal(R.signature(hour, Object.assign({}, L, { show: { crawl: false, timeOfDay: false } }), at),
    R.signature(hour, Object.assign({}, L, { show: { crawl: false, timeOfDay: false } }), at + 20));
  hour.crawlers[0].on = false;
  assert.equal(R.signature(hour, L, at), R.signature(hour, L, at + 20));

  // Holding: layouts that follow switch; one that does not keeps counting.
  hour.screen = 'holding';
  assert.equal(R.signature(hour, L, at), R.signature(hour, L, at + 1000));
  const free = { preset: 'speaker', followScreen: false, show: { timeOfDay: false } };
  assert.notEqual(R.signature(hour, free, at), R.signature(hour, free, at + 1000));
  hour.cue = { id: 'q', title: 'Lights', desc: '', color: '#3b82f6' };
  const withCue = R.signature(hour, L, at);
  hour.cue = null;
  assert.notEqual(withCue, R.signature(hour, L, at));
  hour.screen = 'live';

  // Run sheet: any row's text, not only the live one.
  const rs = { preset: 'runsheet', show: { timeOfDay: false } };
  const before = R.signature(hour, rs, at);
  hour.items[1].title = 'Renamed';
  assert.notEqual(before, R.signature(hour, rs, at));

  // Time of day screen: once a second, whatever the programme does.
  const tod = { preset: 'timeofday' };
  assert.equal(R.signature(hour, tod, at), R.signature(hour, tod, at + 300));
  assert.notEqual(R.signature(hour, tod, at), R.signature(hour, tod, at + 1000));

  // Multiview: each layout tile's own signature, and NDI freshness only with an NDI tile and a source.
  const N = { version: () => 7 };
  const mv = { preset: 'multiview', tiles: [{ kind: 'layout', preset: 'clock' }, { kind: 'ndi', source: 'X' }] };
  assert.equal(R.signature(hour, mv, at, N), R.signature(hour, mv, at + 400, N));
  assert.notEqual(R.signature(hour, mv, at, N), R.signature(hour, mv, at + 1000, N));
  const mv2 = { preset: 'multiview', tiles: [{ kind: 'ndi', source: 'X' }] };
  assert.equal(R.signature(hour, mv2, at), R.signature(hour, mv2, at + 5000));
  assert.notEqual(R.signature(hour, mv2, at, N), R.signature(hour, mv2, at, { version: () => 8 }));

  // A part adds its own key: a ready screen stands still until a time-of-day part ticks.
  const ready = E().createState({ items: items(2) });
  const bare = { preset: 'audience' };
  const parted = { preset: 'audience', parts: [{ id: 'p1', kind: 'element', el: 'timeofday', x: 0, y: 0, w: 0.2, h: 0.1 }] };
  assert.equal(R.signature(ready, bare, at), R.signature(ready, bare, at + 1000));
  assert.notEqual(R.signature(ready, parted, at), R.signature(ready, parted, at + 1000));
});

test('cue position', needsEngine, () => {
  const list = [
    { id: 'a', at: 0, dur: 0, title: 'Walk-in' },
    { id: 'b', at: 30, dur: 10, title: 'Sting' },
    { id: 'c', at: 90, dur: 0, title: 'Close' },
  ];
  const s = E().createState({ items: items(2) });
  s.cueFeed = { item: 'i0', list };
  let P = R.cueNowNext(s, T0);
  assert.deepEqual([P.now, P.next.id, P.inSec, P.live, P.has], [null, 'a', 0, false, true]);
  E().start(s, T0);
  const at = sec => R.cueNowNext(s, T0 + sec * 1000);
  assert.equal(at(20).now.id, 'a');
  assert.equal(at(20).next.id, 'b');
  assert.equal(at(20).inSec, 10);
  assert.equal(at(35).now.id, 'b');
  // b has a duration: at 40 s it ends and the open-ended walk-in is "now" again until c.
  assert.equal(at(45).now.id, 'a');
  assert.equal(at(100).now.id, 'c');
  assert.equal(at(100).next, null);
  s.cueFeed.list = [{ id: 'b', at: 30, dur: 10, title: 'Sting' }];
  assert.equal(at(39).now.id, 'b');
  assert.equal(at(40).now, null);
  s.cueFeed.item = 'other';
  assert.deepEqual([at(20).has, at(20).now], [false, null]);
});

test('run sheet window keeps the live item in the second row', () => {
  const w = R._pieces.runWindow;
  assert.deepEqual(w(25, 11), { n: 10, S: 10 });
  assert.deepEqual(w(25, 23), { n: 10, S: 15 });
  assert.deepEqual(w(3, 0), { n: 4, S: 0 });
  assert.deepEqual(w(8, -1), { n: 8, S: 0 });
});

test('titles fit: one line, an even two-line split, a long word shrinks then is cut', () => {
  const P = R._pieces;
  let ctx = fakeCtx();
  // 10 characters at 100 px = 500 px; a 400 px box fits it at 80 %: one line.
  P.titleText(ctx, 'Abcdefghij', 0, 0, 400, 100, '#fff');
  assert.equal(texts(ctx).length, 1);
  assert.equal(texts(ctx)[0].size, 80);

  ctx = fakeCtx();
  const size = P.titleText(ctx, 'aaaa bb cccc dd', 0, 100, 200, 100, '#fff');
  const t = texts(ctx);
  assert.deepEqual(t.map(c => c.text), ['aaaa bb', 'cccc dd']);
  assert.ok(t[0].y < 100 && t[1].y > 100);
  // The split after "bb" makes two halves of 325 px at full size, which fit 200 px at 56 %.
  assert.ok(Math.abs(size - 56) < 1e-9);
  ctx = fakeCtx();
  // Same words in a box too narrow for 56 %: both lines shrink together.
  assert.ok(Math.abs(P.titleText(ctx, 'aaaa bb cccc dd', 0, 100, 130, 100, '#fff') - 40) < 1e-9);

  // One word: no split; shrinks to 36 %, then cut with an ellipsis.
  ctx = fakeCtx();
  P.titleText(ctx, 'Supercalifragilistic', 0, 0, 500, 100, '#fff'); // 1000 px: g = 50 %
  assert.deepEqual(texts(ctx).map(c => [c.text, c.size]), [['Supercalifragilistic', 50]]);
  ctx = fakeCtx();
  P.titleText(ctx, 'Supercalifragilisticexpialidocious', 0, 0, 300, 100, '#fff');
  const cut = texts(ctx)[0];
  assert.equal(cut.size, 36);
  assert.match(cut.text, /^Supercalif.*…$/);
  assert.ok(ctx.measureText(cut.text).width <= 300 + 1e-9);

  // Trim: full size, ellipsis; a one-character text that is still too wide shrinks.
  ctx = fakeCtx();
  P.trimText(ctx, 'A rather long title here', 0, 0, 300, 50, '#fff');
  assert.equal(texts(ctx)[0].size, 50);
  assert.match(texts(ctx)[0].text, /…$/);
  assert.doesNotMatch(texts(ctx)[0].text, / …$/);
  ctx = fakeCtx();
  P.trimText(ctx, 'W', 0, 0, 10, 100, '#fff');
  assert.ok(texts(ctx)[0].size < 100);
  assert.equal(P.fitText(fakeCtx(), '', 0, 0, 10, 10, '#fff'), 0);
});

test('clock digits sit in cells of one width', () => {
  const P = R._pieces;
  const cells = text => {
    const ctx = fakeCtx();
    P.clockText(ctx, text, 0, 0, 1e6, 100, '#fff', { align: 'left' });
    return texts(ctx).map(c => c.x);
  };
  const a = cells('9:59'), b = cells('1:11');
  // Same positions whatever the digits, although "1" is narrower than "9" in this face.
  assert.deepEqual(a, b);
  const x = cells('10:00');
  const digitCell = x[1] - x[0];
  const colonCell = (x[2] - x[1]) * 2 - digitCell; // centres: colon cell = 2·gap − digit cell
  assert.ok(colonCell < digitCell);
  const ctx = fakeCtx();
  assert.equal(P.clockText(ctx, '00:00', 0, 0, 270, 500, '#fff'), 100); // 4·60 + 30 = 270 at 100 px
});

test('placement: z order, box list, moved and scaled boxes', needsEngine, () => {
  const s = running({});
  const L = { preset: 'clock', show: { title: true }, z: { title: -1 }, pos: { clock: { x: 0.1, y: 0, s: 2 } } };
  const ctx = fakeCtx();
  const boxes = [];
  R.draw(ctx, 1000, 500, s, L, T0 + 5000, null, boxes);
  assert.deepEqual(boxes.map(b => b.name), ['title', 'clock']);
  const clock = boxes[1];
  // Box [20, 60, 960, 350] doubled about its centre (500, 235), moved 100 px right.
  assert.deepEqual([clock.x, clock.y, clock.w, clock.h].map(v => Math.round(v)), [600 - 960, 235 - 350, 1920, 700]);
  // The title is drawn before the clock digits (z -1 beats queue order).
  const order = texts(ctx).map(c => c.text);
  assert.ok(order.indexOf('Item 1') < order.indexOf('0'));
  const plain = [];
  R.draw(fakeCtx(), 1000, 500, s, { preset: 'clock', show: { title: true } }, T0 + 5000, null, plain);
  assert.deepEqual(plain.map(b => b.name), ['clock', 'title']);
});

test('crawler repeat counts', () => {
  const P = R._pieces;
  const copies = (loops, ms) => {
    const ctx = fakeCtx();
    const drew = P.crawlBand(ctx, { text: '  Hello   world ', startedAt: 1000, speed: 100, loops }, 0, 0, 1000, 100, 1000 + ms, 1);
    return { drew, xs: texts(ctx).map(c => Math.round(c.x)), text: texts(ctx).map(c => c.text)[0] };
  };
  // Text "Hello world" at 56 px: 10·28 + 14 = 294 px; period 294 + 300.
  assert.deepEqual(copies(1, 0), { drew: true, xs: [], text: undefined });
  assert.deepEqual(copies(1, 2000), { drew: true, xs: [800], text: 'Hello world' });
  assert.equal(copies(1, 13000).drew, false); // gone once past w + g
  assert.deepEqual(copies(3, 10000).xs, [0, 594]);
  const endless = copies(0, 0);
  assert.ok(endless.xs.length >= 2 && endless.xs[0] < 0); // full band from the start
  assert.equal(copies(0, 3600000).drew, true);
  assert.deepEqual(R.crawlersOn({ crawlers: [{ on: true, text: ' ' }, { on: true, text: 'a' }, { on: false, text: 'b' }] }).map(c => c.text), ['a']);
});

test('holding and blank screens', needsEngine, () => {
  const s = E().createState({ title: 'Gala' });
  s.screen = 'holding';
  let ctx = fakeCtx();
  R.draw(ctx, 1920, 1080, s, { preset: 'lowerthird' }, T0);
  assert.deepEqual(ctx.calls.filter(c => c.op !== 'clear'), []);
  ctx = fakeCtx();
  const boxes = [];
  R.draw(ctx, 1920, 1080, s, { preset: 'speaker' }, T0, null, boxes);
  assert.deepEqual(texts(ctx).slice(0, 1).map(c => c.text), ['GALA']);
  assert.ok(texts(ctx).some(c => c.text === 'We\'ll begin shortly'));
  assert.deepEqual(boxes.map(b => b.name), ['holding']);
  s.screen = 'blank';
  ctx = fakeCtx();
  R.draw(ctx, 100, 100, s, { preset: 'speaker', bg: 'green' }, T0);
  assert.deepEqual(ctx.calls, [{ op: 'clear' }, { op: 'rect', x: 0, y: 0, w: 100, h: 100, colour: '#00b140' }]);
});

test('nested draws leave the outer drawing state alone', needsEngine, () => {
  const s = running({});
  const P = R._pieces;
  const outer = fakeCtx();
  const before = [P.textStack, P.clockStack];
  R.draw(outer, 100, 100, s, { preset: 'speaker', font: 'georgia', clockFont: 'robotomono' }, T0);
  assert.deepEqual([P.textStack, P.clockStack], before);
  const calls = [];
  R._pieces.family.draw.__probe = () => { calls.push(P.textStack); R.draw(fakeCtx(), 10, 10, s, { font: 'impact' }, T0); calls.push(P.textStack); };
  R.draw(fakeCtx(), 100, 100, s, { preset: '__probe', font: 'oswald' }, T0);
  delete R._pieces.family.draw.__probe;
  assert.deepEqual(calls, [R.fontStack('oswald'), R.fontStack('oswald')]);
});

test('cue cards and run sheet rows say what happened', needsEngine, () => {
  const s = E().createState({ items: items(3) });
  s.cueFeed = { item: 'i0', list: [{ id: 'a', at: 90, dur: 0, title: 'Band in', desc: '', color: '#22c55e', dept: 'Stage' }] };
  const labels = (st, t) => { const ctx = fakeCtx(); R.draw(ctx, 1920, 1080, st, { preset: 'cues' }, t); return texts(ctx).map(c => c.text); };
  let seen = labels(s, T0);
  assert.ok(seen.includes('Not started'));
  assert.ok(seen.includes('NEXT · AT 1:30 · STAGE'));
  E().start(s, T0);
  seen = labels(s, T0 + 48000);
  assert.ok(seen.includes('Nothing cued right now'));
  assert.ok(seen.includes('NEXT · IN 42 s · STAGE'));
  seen = labels(s, T0 + 95000);
  assert.ok(seen.includes('NOW · STAGE') && seen.includes('Band in') && seen.includes('NEXT') && seen.includes('Nothing more on this item'));
  s.cueFeed = null;
  assert.ok(labels(s, T0).includes('This item has no timeline cues'));

  // Run sheet: 1 s over is an overrun, 0.9 s is "done"; a jumped-over item says so.
  const rs = E().createState({ items: items(4, () => ({ durationSec: 60 })) });
  E().start(rs, T0);
  E().next(rs, T0 + 61000);
  E().goTo(rs, 3, T0 + 61000 + 60900);
  const ctx = fakeCtx();
  R.draw(ctx, 1920, 1080, rs, { preset: 'runsheet' }, T0 + 130000);
  const right = texts(ctx).filter(c => c.align === 'right' && c.x > 1000 && c.x < 1200).map(c => [c.text, c.colour]);
  assert.deepEqual(right, [['+1s', '#ef4444'], ['done', '#555'], ['skipped', '#555'], ['LIVE', '#93c5fd']]);
});

test('a finished repeat-count crawler stops moving the signature', needsEngine, () => {
  const s = running({ items: items(2, () => ({ durationSec: 36000 })) });
  const L = { preset: 'speaker', show: { timeOfDay: false } };
  // One pass of "News" on a 1920 canvas: 8 % band of 1080 = 86 px, text 4·0.5·48 = 96 px at 48 px font.
  s.crawlers = [{ id: 'c1', text: 'News', on: true, startedAt: T0, speed: 120, pos: 'bottom', size: 8, loops: 1 }];
  const mid = T0 + 3000;
  R.draw(fakeCtx(), 1920, 1080, s, L, mid);
  assert.notEqual(R.signature(s, L, mid), R.signature(s, L, mid + 20), 'moving while on screen');
  const gone = T0 + 20100; // (1920 + 96) px at 120 px/s is about 17 s
  const ctx = fakeCtx();
  R.draw(ctx, 1920, 1080, s, L, gone);
  assert.equal(texts(ctx).filter(c => c.text === 'News').length, 0);
  assert.equal(R.signature(s, L, gone), R.signature(s, L, gone + 20));
  // A taller canvas (wider text, 24 s to leave) that has not seen it go keeps it moving.
  const wide = fakeCtx();
  R.draw(wide, 1920, 10800, s, L, gone);
  assert.equal(texts(wide).filter(c => c.text === 'News').length, 1);
  assert.notEqual(R.signature(s, L, gone), R.signature(s, L, gone + 20));
  // An endless crawler never stops.
  s.crawlers = [{ id: 'c2', text: 'News', on: true, startedAt: T0, speed: 120, pos: 'bottom', size: 8, loops: 0 }];
  R.draw(fakeCtx(), 1920, 1080, s, L, gone);
  assert.notEqual(R.signature(s, L, gone), R.signature(s, L, gone + 20));
});
