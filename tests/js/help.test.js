'use strict';
// Help: shortcut key caps, tour step skipping and the placement of markers, pop-ups and the card.
const test = require('node:test');
const assert = require('node:assert/strict');
const H = require('../../ui-dist/js/shell/help.js');

test('shortcut keys: runs of two spaces split the caps, "or" and "/" stay plain', () => {
  assert.equal(H.keysHtml('⌘/Ctrl  ⇧  L'), '<kbd class="kbd">⌘/Ctrl</kbd> <kbd class="kbd">⇧</kbd> <kbd class="kbd">L</kbd>');
  assert.equal(H.keysHtml('→  or  Page Down'), '<kbd class="kbd">→</kbd> <span class="muted">or</span> <kbd class="kbd">Page Down</kbd>');
  assert.equal(H.keysHtml('+  /  −'), '<kbd class="kbd">+</kbd> <span class="muted">/</span> <kbd class="kbd">−</kbd>');
  assert.equal(H.keysHtml('<b>'), '<kbd class="kbd">&lt;b&gt;</kbd>');
  assert.equal(H.SHORTCUTS.length, 12);
  assert.equal(H.STEPS.length, 15);
});

test('tour steps skip hidden targets; back past the first visible one stays put', () => {
  const vis = [false, false, true, false, true];
  assert.equal(H.stepFrom(vis, 2, -1), -1, 'nothing visible before: stays');
  assert.equal(H.stepFrom(vis, 2, 1), 4);
  assert.equal(H.stepFrom(vis, 4, 1), 5, 'past the last: the run ends');
  assert.equal(H.stepFrom(vis, -1, 1), 2);
  assert.equal(H.stepFrom([false, false], -1, 1), 2, 'nothing visible: ends at once');
});

test('help record keeps the other member on write; unreadable counts as empty', () => {
  const m = new Map([['zq-help', 'oops']]);
  const s = { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, v) };
  assert.deepEqual(H.readHelp(s), {});
  H.writeHelp(s, { tips: true });
  H.writeHelp(s, { toured: true });
  assert.deepEqual(JSON.parse(m.get('zq-help')), { tips: true, toured: true });
  H.writeHelp(s, { tips: false });
  assert.deepEqual(H.readHelp(s), { tips: false, toured: true });
});

test('placement stays inside the window', () => {
  assert.deepEqual(H.markerPos({ right: 2000, top: 0 }, 1280), { left: 1256, top: 2 });
  assert.deepEqual(H.markerPos({ right: 100, top: 50 }, 1280), { left: 88, top: 42 });
  assert.deepEqual(H.popPos(10, 790, 340, 120, 1280, 820), { left: 8, top: 692 });
  assert.deepEqual(H.popPos(640, 100, 340, 120, 1280, 820), { left: 470, top: 116 });
  // Card under the target when it fits, else above it but never under 8 px from the top.
  assert.deepEqual(H.cardPos({ left: 100, top: 100, bottom: 140, width: 200 }, 340, 150, 1280, 820), { left: 30, top: 154 });
  assert.deepEqual(H.cardPos({ left: 1200, top: 700, bottom: 780, width: 80 }, 340, 150, 1280, 820), { left: 932, top: 536 });
  assert.deepEqual(H.cardPos({ left: 0, top: 20, bottom: 800, width: 80 }, 340, 150, 1280, 820), { left: 8, top: 8 });
});
