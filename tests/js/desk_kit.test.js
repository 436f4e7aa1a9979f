'use strict';
// Pure logic of the desk's theme, UI kit and dock scripts.
const test = require('node:test');
const assert = require('node:assert/strict');
const Theme = require('../../ui-dist/js/shell/theme.js');
const UI = require('../../ui-dist/js/shell/ui.js');
const Dock = require('../../ui-dist/js/shell/dock.js');

test('accent tokens: soft colour per theme and ink from luminance', () => {
  const cases = [
    // accent, light, soft, ink
    ['#3b82f6', false, 'rgba(59, 130, 246, 0.22)', '#fff'],
    ['#3b82f6', true, 'rgba(59, 130, 246, 0.14)', '#fff'],
    ['#ca8a04', false, 'rgba(202, 138, 4, 0.22)', '#fff'], // Gold, the brightest palette colour
    ['#ffffff', true, 'rgba(255, 255, 255, 0.14)', '#111'],
    ['#FFFF00', false, 'rgba(255, 255, 0, 0.22)', '#111'], // upper case, no default fallback
    ['16a34a', false, 'rgba(22, 163, 74, 0.22)', '#fff'], // "#" is optional
    ['#fff', false, 'rgba(59, 130, 246, 0.22)', '#fff'], // three digits: derived from the default blue
    ['red', true, 'rgba(59, 130, 246, 0.14)', '#fff'],
    [42, false, 'rgba(59, 130, 246, 0.22)', '#fff'],
  ];
  for (const [accent, light, soft, ink] of cases) {
    const t = Theme.accentTokens(accent, light);
    assert.equal(t.soft, soft, `soft of ${accent}`);
    assert.equal(t.ink, ink, `ink of ${accent}`);
    assert.equal(t.accent, String(accent), 'accent is kept exactly as stored');
  }
});

test('every palette colour takes white ink', () => {
  assert.equal(Theme.PALETTE.length, 9);
  for (const [hex] of Theme.PALETTE) {
    assert.ok(Theme.luminance(Theme.parseHex(hex)) <= 0.62, hex);
    assert.equal(Theme.accentTokens(hex, false).ink, '#fff', hex);
  }
  // the luminance boundary is "above 0.62"
  assert.ok(Math.abs(Theme.luminance(Theme.parseHex('#ca8a04')) - 0.557) < 0.001);
});

test('theme mode and stored record', () => {
  assert.equal(Theme.isLight('light', false), true);
  assert.equal(Theme.isLight('dark', true), false);
  assert.equal(Theme.isLight('auto', true), true);
  assert.equal(Theme.isLight('auto', false), false);
  assert.equal(Theme.isLight('sepia', true), false);
  assert.deepEqual(Theme.parseRecord(null), { mode: 'dark', accent: '#3b82f6' });
  assert.deepEqual(Theme.parseRecord('{not json'), { mode: 'dark', accent: '#3b82f6' });
  assert.deepEqual(Theme.parseRecord('[1,2]'), { mode: 'dark', accent: '#3b82f6' });
  assert.deepEqual(Theme.parseRecord('{"mode":"light","x":1}'), { mode: 'light', accent: '#3b82f6', x: 1 });
  assert.equal(Theme.sameColour('#CA8A04', '#ca8a04'), true);
});

test('UI.esc escapes markup and keeps the single quote', () => {
  assert.equal(UI.esc(null), '');
  assert.equal(UI.esc(undefined), '');
  assert.equal(UI.esc(), '');
  assert.equal(UI.esc(0), '0');
  assert.equal(UI.esc('<b title="x">&</b> it\'s'), '&lt;b title=&quot;x&quot;&gt;&amp;&lt;/b&gt; it\'s');
});

test('context menu placement stays inside the window with a 4 px margin', () => {
  assert.deepEqual(UI.placeInside(100, 100, 200, 150, 1280, 800, 4), { left: 100, top: 100 });
  assert.deepEqual(UI.placeInside(1270, 790, 200, 150, 1280, 800, 4), { left: 1076, top: 646 });
  assert.deepEqual(UI.placeInside(-20, -5, 200, 150, 1280, 800, 4), { left: 4, top: 4 });
});

test('floating dialog drag is clamped', () => {
  // box of 400 px at left 300, top 100 in a 1280 x 800 window
  assert.deepEqual(UI.clampDrag(50, 20, 300, 100, 400, 1280, 800), { dx: 50, dy: 20 });
  assert.deepEqual(UI.clampDrag(0, -500, 300, 100, 400, 1280, 800), { dx: 0, dy: -100 }, 'top edge stops at 0');
  assert.deepEqual(UI.clampDrag(-2000, 0, 300, 100, 400, 1280, 800), { dx: -620, dy: 0 }, '80 px stay on the left');
  assert.deepEqual(UI.clampDrag(5000, 5000, 300, 100, 400, 1280, 800), { dx: 900, dy: 660 });
});

test('dock: corner from the release point, the middle counting as bottom right', () => {
  const cases = [[10, 10, 'tl'], [990, 10, 'tr'], [10, 790, 'bl'], [990, 790, 'br'], [500, 400, 'br'],
    [499.5, 399.5, 'tl']];
  for (const [x, y, c] of cases) assert.equal(Dock.cornerFor(x, y, 1000, 800), c, `${x},${y}`);
});

test('dock: start icon follows the desk start button text', () => {
  const cases = [['Start', 'fa-play'], ['Resume', 'fa-play'], ['  Pause ', 'fa-pause'], ['PAUSE', 'fa-pause'],
    ['Finished', 'fa-flag-checkered'], ['', 'fa-play'], [null, 'fa-play']];
  for (const [t, icon] of cases) assert.equal(Dock.startIcon(t), icon, String(t));
});

test('dock: state, drag threshold and clamping', () => {
  assert.deepEqual(Dock.parseState(null), { max: false, corner: 'br', small: false });
  assert.deepEqual(Dock.parseState('{"max":true,"corner":"tl"}'), { max: true, corner: 'tl', small: false });
  assert.deepEqual(Dock.parseState('oops'), { max: false, corner: 'br', small: false });
  assert.equal(Dock.moved(0, 0, 3, 3), false);
  assert.equal(Dock.moved(0, 0, 3, 4), true, 'exactly 5 px starts the drag');
  assert.deepEqual(Dock.clampPanel(-10, 900, 250, 150, 1280, 800), { left: 0, top: 650 });
});

test('dateText reads as toLocale…String did, through one kept formatter per set of options', () => {
  const at = Date.UTC(2026, 11, 17, 9, 5, 7);
  const cases = [
    [{ hour: '2-digit', minute: '2-digit' }, 'toLocaleTimeString'],
    [{ hour: '2-digit', minute: '2-digit', second: '2-digit' }, 'toLocaleTimeString'],
    [{ weekday: 'long', day: 'numeric', month: 'short' }, 'toLocaleDateString'],
    [{ day: 'numeric', month: 'short' }, 'toLocaleDateString'],
  ];
  const D = Intl.DateTimeFormat;
  let made = 0;
  Intl.DateTimeFormat = function (...a) { made++; return new D(...a); };
  try {
    for (let round = 0; round < 3; round++) {
      for (const [opts, old] of cases) assert.equal(UI.dateText(at + round, opts), new Date(at + round)[old]([], opts), JSON.stringify(opts));
    }
  } finally { Intl.DateTimeFormat = D; }
  assert.ok(made <= cases.length, `formatters made: ${made}`);
  assert.equal(UI.dateText(NaN, cases[0][0]), '');
  assert.equal(UI.dateText('not a time', cases[0][0]), '');
});
