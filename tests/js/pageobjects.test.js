// The page editor's move snapping, resize rule and display names, as tables.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const P = require(path.join(__dirname, '../../ui-dist/js/slides/pageobjects.js'));

test('a move snaps to the first rule within 10 units: centre, then the near edge, then the far edge', () => {
  const cases = [
    // [x before rounding, width, page side, snapped x, guide]
    [9, 400, 1600, 0, 0],
    [-9.9, 400, 1600, 0, 0],
    [10, 400, 1600, 10, null],
    [609.5, 400, 1600, 600, 800], // the centre line of a 400-wide box at 800
    [1195, 400, 1600, 1200, 1600],
    [5, 1590, 1600, 5, 800], // centre (x 5) is tried before the left edge (0)
    [303, 300, 900, 300, 450],
    [895 - 300, 300, 900, 600, 900],
    [-30, 100, 900, -30, null],
  ];
  for (const [v, size, full, x, guide] of cases) {
    assert.deepEqual(P.snapAxis(v, size, full), { v: x, guide }, JSON.stringify([v, size, full]));
  }
});

test('resizing from the start box: edges, kept proportions at corners, the 20-unit minimum', () => {
  const box = { x: 100, y: 100, w: 400, h: 200 };
  const cases = [
    ['e', 50, 30, false, { x: 100, y: 100, w: 450, h: 200 }],
    ['s', 50, 30, false, { x: 100, y: 100, w: 400, h: 230 }],
    ['n', 0, 50, false, { x: 100, y: 150, w: 400, h: 150 }],
    ['w', 500, 0, false, { x: 480, y: 100, w: 20, h: 200 }], // past the right edge: stops at 20, right edge stays
    ['n', 0, 400, false, { x: 100, y: 280, w: 400, h: 20 }],
    ['se', 100, 10, true, { x: 100, y: 100, w: 500, h: 250 }], // proportions: k = max(500/400, 210/200)
    ['se', 100, 10, false, { x: 100, y: 100, w: 500, h: 210 }],
    ['nw', -100, 0, true, { x: 0, y: 50, w: 500, h: 250 }],
    ['e', 33.4, 0, true, { x: 100, y: 100, w: 433, h: 200 }], // a side handle never keeps them
  ];
  for (const [h, dx, dy, keep, want] of cases) assert.deepEqual(P.resizeBox(h, box, dx, dy, keep), want, h + ' ' + dx + ',' + dy);
});

test('display names: the name, else a text box\'s first 40 characters, else the kind', () => {
  const long = 'word '.repeat(20);
  const cases = [
    [{ t: 'rect', name: 'Logo' }, 'Logo'],
    [{ t: 'text', blocks: [{ t: 'p', runs: [{ x: '  Hello ' }, { x: 'there' }] }, { t: 'p', runs: [{ x: 'again\n' }] }] }, 'Hello there again'],
    [{ t: 'text', blocks: [{ t: 'p', runs: [{ x: long }] }] }, long.replace(/\s+/g, ' ').trim().slice(0, 40)],
    [{ t: 'text', blocks: [] }, 'Text box'],
    [{ t: 'crawl' }, 'Crawler'],
    [{ t: 'img' }, 'Image'],
    [{ t: 'blob' }, 'Object'],
  ];
  for (const [o, want] of cases) assert.equal(P.displayName(o), want);
});
