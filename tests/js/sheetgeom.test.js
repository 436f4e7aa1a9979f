// Layout maths of the Timeline sheet: lanes, ruler length, y and offsets, stacking, cue ends.
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../ui-dist/lib/sheetgeom.js');
const T = require('../../ui-dist/lib/timeline.js');

const DEPTS = [
  { id: 'sound', name: 'Sound crew', color: '#22c55e', areas: [] },
  { id: 'proj', name: 'Projection', color: '#3b82f6', areas: [{ id: 'l', name: 'Left' }, { id: 'r', name: 'Right' }] },
];

test('lanes: Everyone first, a department with areas as Main and one lane per area, followed only', () => {
  const all = G.lanes(DEPTS, []);
  assert.deepEqual(all.map((l) => [l.key, l.name, l.group]), [
    ['everyone', 'Everyone', ''], ['dept:sound', 'Sound crew', ''],
    ['dept:proj', 'Main', 'proj'], ['dept:proj/l', 'Left', 'proj'], ['dept:proj/r', 'Right', 'proj']]);
  assert.deepEqual(G.lanes(DEPTS, ['proj']).map((l) => l.key), ['everyone', 'dept:proj', 'dept:proj/l', 'dept:proj/r']);
  for (const [tag, lane] of [
    [{ dept: 'proj', area: 'r' }, 4], [{ dept: 'proj', area: 'gone' }, 2], [{ dept: 'proj' }, 2],
    [{ dept: 'sound', area: 'x' }, 1], [{ dept: 'nope' }, 0], [{}, 0]]) {
    assert.equal(G.laneIndex(all, tag), lane, JSON.stringify(tag));
  }
});

test('ruler length covers the item, what is shown plus 15 s, and a bar running over', () => {
  for (const [len, tags, t, w] of [
    [600, [{ at: 890, dur: 0 }], null, 905],          // a 10 min item with a cue at 14:50: ruler to 15:05
    [600, [{ at: 100, dur: 0 }], null, 600],
    [600, [], 610, 660],                              // bar past the end: t + 10 rounded up to minutes
    [600, [], 580, 600],
    [0, [], null, 60],
    [30, [{ at: 20, dur: 30 }], null, 65],
  ]) assert.equal(G.rulerLen(len, tags, t), w, JSON.stringify([len, tags, t]));
});

test('y of an offset and back, drawing height and zoom limits', () => {
  assert.equal(G.drawHeight(100, 1), 200);           // never under 200 px
  assert.equal(G.drawHeight(530, 2), 1000);
  assert.equal(G.drawHeight(530, 99), 500 * 40);
  const w = 900, k = 450;
  assert.equal(G.yOf(0, w, k), 12);
  assert.equal(G.yOf(900, w, k), 462);
  for (const s of [0, 1, 333, 899]) assert.ok(Math.abs(G.offsetAt(G.yOf(s, w, k), w, k) - s) < 1e-9);
  assert.equal(G.offsetAt(-50, w, k), 0);
  assert.equal(G.offsetAt(5000, w, k), 900);
});

test('column widths: ruler, Sound column per clip lane, lanes wider when there are many', () => {
  assert.deepEqual(G.columns(1000, 4, 0), { ruler: 78, sound: 0, lane: (1000 - 78 - 2) / 4 });
  assert.deepEqual(G.columns(1000, 4, 2), { ruler: 78, sound: 128, lane: (1000 - 78 - 128 - 2) / 4 });
  assert.equal(G.columns(500, 6, 0).lane, 70);
  assert.equal(G.columns(300, 6, 0).lane, 60);
  assert.equal(G.columns(300, 7, 0).lane, 96);
});

test('tags of one lane stack 41 px apart when they would overlap; other lanes do not', () => {
  const y = (s) => 12 + s;   // one px a second
  const tags = [{ id: 'a', at: 30, lane: 0 }, { id: 'b', at: 30, lane: 0 }, { id: 'c', at: 30, lane: 1 },
    { id: 'd', at: 50, lane: 0 }, { id: 'e', at: 200, lane: 0 }];
  const out = G.stack(tags, (t) => t.lane, y);
  assert.deepEqual(out.map((p) => [p.tag.id, p.y, p.top]), [['a', 42, 42], ['b', 42, 83], ['c', 42, 42], ['d', 62, 124], ['e', 212, 212]]);
});

test('cue ends in one pass agree with Timeline.endOf', () => {
  const raw = [
    { at: 0 }, { at: 10, dept: 'sound' }, { at: 10, dept: 'sound', title: 'same second' }, { at: 20 },
    { at: 25, dur: 30 }, { at: 30, dept: 'sound', area: 'a' }, { at: 40, dept: 'sound' }, { at: 40 },
    { at: 40, dur: 5, dept: 'sound' }, { at: 70, dept: 'proj' }, { at: 90, dept: 'sound', area: 'a' },
  ];
  const cues = T.sortTags(raw.map((r, i) => T.normTag(Object.assign({ id: 'c' + i, title: r.title || 'Cue ' + i }, r))));
  const len = 120;
  assert.deepEqual(G.ends(cues, len), cues.map((c) => T.endOf(c, cues, len)));
  const ends = G.ends(cues, len);
  assert.equal(G.states(cues, ends, null), '');
  const st = G.states(cues, ends, 41);
  assert.equal(st.length, cues.length);
  cues.forEach((c, i) => {
    const active = T.activeAt(cues, 41, len).some((a) => a.id === c.id);
    assert.equal(st[i], ends[i] <= 41 ? 'p' : active ? 'a' : '-', c.id);
  });
});

test('waveform points are cut down to the largest of each share', () => {
  assert.deepEqual(G.reducePeaks([0.1, 0.9, 0.2, 0.3, 0.8, 0.1], 3), [0.9, 0.3, 0.8]);
  assert.equal(G.reducePeaks(new Array(4000).fill(0.5), 500).length, 500);
  assert.deepEqual(G.reducePeaks([0.2, 0.4], 500), [0.2, 0.4]);
});

test('zooming keeps the second under the pointer in place', () => {
  const h = 530, w = 3600;
  const before = G.offsetAt(200 + 150, w, G.drawHeight(h, 1));
  const r = G.zoomAround(1, 1.25, 200, 150, h, w);
  assert.equal(r.zoom, 1.25);
  assert.ok(Math.abs(G.offsetAt(r.scrollTop + 150, w, G.drawHeight(h, r.zoom)) - before) < 1e-6);
  assert.equal(G.zoomAround(40, 1.25, 0, 0, h, w).zoom, 40);
  assert.equal(G.zoomAround(1, 0.8, 0, 0, h, w).zoom, 1);
});
