'use strict';
// The layout editor's rules without a page: hit test, positions, snap, layer order, parts.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');

global.TimerEngine = require(path.join(__dirname, '../../ui-dist/lib/engine.js'));
const M = require('../../ui-dist/lib/layoutmath.js');

const box = (name, x, y, w, h, label) => Object.assign({ name, x, y, w, h }, label ? { label } : {});

test('hit test: page point to canvas pixels, then the topmost box that holds it', () => {
  // A 960-pixel canvas shown 480 wide at (100, 50) on the page.
  assert.deepEqual(M.toCanvas(340, 170, { left: 100, top: 50, width: 480, height: 270 }, 960, 540), { x: 480, y: 240 });
  const boxes = [box('title', 0, 0, 960, 100), box('clock', 100, 50, 400, 300), box('title', 400, 300, 100, 100)];
  const rows = [
    [200, 80, 'clock', 'the later box lies on top'],
    [20, 20, 'title', 'only the first holds it'],
    [450, 320, 'title', 'a second box of a name counts too'],
    [700, 500, null, 'outside every box'],
  ];
  for (const [x, y, want, why] of rows) assert.equal((M.hitTest(boxes, x, y) || {}).name || null, want, why);
  assert.equal(M.hitTest(null, 1, 1), null);
});

test('changing an entry rounds, holds s in 0.25 to 4 and drops an entry at rest', () => {
  const rows = [
    [undefined, (e) => { e.x = 0.12345; e.y = -0.00049; }, { clock: { x: 0.123, y: 0, s: 1 } }],
    [{ clock: { x: 0.2, y: 0.1, s: 1 } }, (e) => { e.x = 0; e.y = 0; }, {}],
    [{ clock: { x: 0, y: 0, s: 3.9 } }, (e) => { e.s *= 1.1; }, { clock: { x: 0, y: 0, s: 4 } }],
    [{ clock: { x: 0, y: 0, s: 0.26 } }, (e) => { e.s /= 1.1; }, { clock: { x: 0, y: 0, s: 0.25 } }],
    [{ title: { x: 0.1, y: 0, s: 1 } }, (e) => { e.s = 1.234; }, { title: { x: 0.1, y: 0, s: 1 }, clock: { x: 0, y: 0, s: 1.23 } }],
  ];
  for (const [pos, change, want] of rows) {
    const before = JSON.stringify(pos);
    assert.deepEqual(M.changeEntry(pos, 'clock', change), want);
    assert.equal(JSON.stringify(pos), before, 'the stored map is not touched');
  }
});

test('wheel steps up from 1 reach 4 at the 29th step and stay there; down stops at 0.25', () => {
  let pos = {};
  const seen = [];
  for (let i = 1; i <= 31; i++) { pos = M.changeEntry(pos, 'clock', (e) => { e.s *= M.WHEEL; }); seen.push(pos.clock.s); }
  assert.equal(seen.indexOf(4) + 1, 29);
  assert.deepEqual(seen.slice(28), [4, 4, 4]);
  for (let i = 0; i < 60; i++) pos = M.changeEntry(pos, 'clock', (e) => { e.s /= M.WHEEL; });
  assert.equal(pos.clock.s, 0.25);
});

test('drag: travel over the canvas size, snapping home within 0.012 unless free', () => {
  const drag = { px: 100, py: 100, x: 0.1, y: 0 };
  const rows = [
    [{ x: 196, y: 100 }, false, { x: 0.2, y: 0 }],
    [{ x: 10, y: 105 }, false, { x: 0, y: 0 }],
    [{ x: 10, y: 105 }, true, { x: 0.00625, y: 5 / 540 }],
    [{ x: 88.48, y: 106.5 }, false, { x: 0.088, y: 6.5 / 540 }],
  ];
  for (const [pt, free, want] of rows) {
    const got = M.dragTo(drag, pt, 960, 540, free);
    assert.ok(Math.abs(got.x - want.x) < 1e-9 && Math.abs(got.y - want.y) < 1e-9, JSON.stringify([pt, free, got]));
  }
});

test('layer order: place, moves that change nothing, and z for every drawn name', () => {
  const boxes = [box('title', 0, 0, 1, 1), box('clock', 0, 0, 1, 1), box('title', 5, 5, 1, 1), box('next', 0, 0, 1, 1), box('part:p1', 0, 0, 1, 1)];
  assert.deepEqual(M.order(boxes), ['title', 'clock', 'next', 'part:p1']);
  assert.deepEqual(['title', 'clock', 'part:p1', 'gone'].map((n) => M.place(boxes, n)), ['back', 'mid', 'front', null]);
  const rows = [
    ['title', 'backward', null], ['title', 'back', null], ['part:p1', 'front', null], ['part:p1', 'forward', null], ['gone', 'front', null],
    ['title', 'front', { clock: 0, next: 1, 'part:p1': 2, title: 3 }],
    ['clock', 'forward', { title: 0, next: 1, clock: 2, 'part:p1': 3 }],
    ['next', 'backward', { title: 0, next: 1, clock: 2, 'part:p1': 3 }],
    ['part:p1', 'back', { 'part:p1': 0, title: 1, clock: 2, next: 3 }],
  ];
  for (const [name, dir, want] of rows) assert.deepEqual(M.reorder(boxes, name, dir), want, name + ' ' + dir);
  assert.deepEqual(M.orderAllowed('back'), { front: true, forward: true, backward: false, back: false });
  assert.deepEqual(M.orderAllowed(null), { front: false, forward: false, backward: false, back: false });
});

test('parts: staggered places, the fifth where the first was, new tile keeps the place, removal', () => {
  let L = { preset: 'clock', pos: { clock: { x: 0.1, y: 0, s: 1 } } };
  for (let i = 0; i < 5; i++) L = M.addPart(L, { kind: 'element', el: 'clock' }, 'p' + i);
  assert.deepEqual(L.parts.map((p) => [p.x, p.y, p.w, p.h]),
    [[0.6, 0.06, 0.34, 0.3], [0.56, 0.12, 0.34, 0.3], [0.52, 0.18, 0.34, 0.3], [0.48, 0.24, 0.34, 0.3], [0.6, 0.06, 0.34, 0.3]]);
  const re = M.retilePart({ parts: [{ id: 'pa', kind: 'element', el: 'clock', x: 0.1, y: 0.2, w: 0.3, h: 0.4, bg: false }] }, 'pa', { kind: 'ndi', source: 'A (B)' });
  assert.deepEqual(re.parts, [{ kind: 'ndi', source: 'A (B)', id: 'pa', x: 0.1, y: 0.2, w: 0.3, h: 0.4, bg: false }]);

  const one = { preset: 'clock', parts: [{ id: 'pa', kind: 'empty', x: 0, y: 0, w: 1, h: 1 }], pos: { 'part:pa': { x: 0.1, y: 0, s: 1 } }, z: { 'part:pa': 1, clock: 0 } };
  assert.deepEqual(M.removePart(one, 'pa'), { preset: 'clock', z: { clock: 0 } }, 'the only part: parts and its pos go');
  const two = { parts: [{ id: 'pa' }, { id: 'pb' }], z: { 'part:pa': 0 } };
  assert.deepEqual(M.removePart(two, 'pa'), { parts: [{ id: 'pb' }] });
});

test('commit and reset all: pos absent when empty, z removed with it', () => {
  assert.deepEqual(M.withPos({ preset: 'clock', pos: { a: { x: 1, y: 0, s: 1 } } }, {}), { preset: 'clock' });
  assert.deepEqual(M.withPos(undefined, { a: { x: 0.1, y: 0, s: 1 } }), { pos: { a: { x: 0.1, y: 0, s: 1 } } });
  const L = { preset: 'speaker', pos: { title: { x: 0.1, y: 0, s: 1 } }, z: { title: 1, clock: 0 } };
  assert.equal(M.hasPlacement(L), true);
  assert.deepEqual(M.resetAll(L), { preset: 'speaker' });
  assert.equal(M.hasPlacement({ preset: 'speaker', pos: {} }), false);
});

test('keys: order with Ctrl or Cmd and Shift, arrows 0.004 or 0.02 with Shift', () => {
  const rows = [
    [{ key: ']', ctrl: true }, { order: 'forward' }], [{ key: '}', ctrl: true, shift: true }, { order: 'front' }],
    [{ key: '[', meta: true }, { order: 'backward' }], [{ key: '{', meta: true, shift: true }, { order: 'back' }],
    [{ key: ']' }, null], [{ key: 'a', ctrl: true }, null],
    [{ key: 'ArrowUp' }, { dx: 0, dy: -0.004 }], [{ key: 'ArrowRight', shift: true }, { dx: 0.02, dy: 0 }],
    [{ key: 'ArrowLeft', ctrl: true }, null],
  ];
  for (const [k, want] of rows) assert.deepEqual(M.keyCommand(k), want, JSON.stringify(k));
  assert.deepEqual(M.keyHints(false), { front: 'Ctrl+⇧]', forward: 'Ctrl+]', backward: 'Ctrl+[', back: 'Ctrl+⇧[' });
  assert.equal(M.keyHints(true).front, '⌘⇧]');
  assert.equal(M.boxName(box('tile0', 0, 0, 1, 1, 'Tile 1 · Run sheet')), 'Tile 1 · Run sheet');
  assert.equal(M.boxName(box('timeOfDay', 0, 0, 1, 1)), 'Time of day');
  assert.equal(M.boxName(box('crawl-c1', 0, 0, 1, 1)), 'crawl-c1');
});
