'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../ui-dist/lib/timeline.js');

const cue = (o) => T.normTag(Object.assign({ updatedAt: 1 }, o));

test('normTag: defaults, field order and per-kind fields', () => {
  const t = T.normTag({});
  assert.match(t.id, /^t[0-9a-z]+$/);
  assert.deepEqual(Object.keys(t), ['id', 'kind', 'at', 'dur', 'title', 'desc', 'color', 'dept', 'area', 'internal',
    'icon', 'midi', 'screen', 'clip', 'play', 'playHow', 'who', 'by', 'editedBy', 'shift', 'alertMin', 'anim',
    'updatedAt', 'origin']);
  assert.equal(t.title, 'Cue');
  assert.equal(t.color, '#3b82f6');
  assert.equal(t.playHow, 'auto');
  assert.equal(t.midi, null);
  assert.ok(Math.abs(t.updatedAt - Date.now()) < 5000);

  const s = T.normTag({ kind: 'scene', alertMin: 5, midi: { type: 'note' }, anim: { kind: 'flash' } });
  assert.equal(s.alertMin, 0);
  assert.equal(s.anim, null);
  assert.ok(!('midi' in s) && !('screen' in s) && !('clip' in s) && !('playHow' in s));

  const a = T.normTag({ kind: 'audio', audio: { file: 'x.MP3', vol: null, live: true } });
  assert.deepEqual(Object.keys(a).slice(-3), ['audio', 'updatedAt', 'origin']);
  assert.equal(a.audio.vol, 0);
  assert.equal(a.audio.mode, 'live');
  assert.equal(a.audio.file, 'x.MP3');
  assert.equal(T.normTag({ kind: 'audio', audio: {} }).audio.vol, 1);
});

test('normTag: value rules', () => {
  const cases = [
    [{ at: 90000 }, 'at', 86400],
    [{ at: null }, 'at', 0],
    [{ at: 'x' }, 'at', 0],
    [{ at: 12.6 }, 'at', 13],
    [{ dur: -5 }, 'dur', 0],
    [{ title: '  ' }, 'title', 'Cue'],
    [{ title: 'a'.repeat(100) }, 'title', 'a'.repeat(80)],
    [{ color: '#ABCDEF' }, 'color', '#ABCDEF'],
    [{ color: 'red' }, 'color', '#3b82f6'],
    [{ internal: true }, 'internal', false],
    [{ internal: true, dept: 'sound' }, 'internal', true],
    [{ area: 'a1' }, 'area', ''],
    [{ dept: 'bad id!' }, 'dept', ''],
    [{ icon: 'fa-solid fa-bell' }, 'icon', 'fa-solid fa-bell'],
    [{ icon: 'fa-solid bell' }, 'icon', ''],
    [{ alertMin: 0.5 }, 'alertMin', 0.5],
    [{ alertMin: 99 }, 'alertMin', 60],
    [{ shift: -90000 }, 'shift', -86400],
    [{ playHow: 'Manual' }, 'playHow', 'auto'],
    [{ kind: 'other' }, 'kind', ''],
    [{ origin: 'pass:p1' }, 'origin', 'pass:p1'],
    [{ origin: 'admin' }, 'origin', ''],
  ];
  for (const [raw, f, want] of cases) assert.deepEqual(T.normTag(raw)[f], want, JSON.stringify(raw));
  assert.equal(T.normTag({}, '#112233').color, '#112233');
  assert.deepEqual(T.normTag({ anim: { kind: 'icon', icon: 'fa-solid fa-bell', fx: 'wobble' } }).anim,
    { kind: 'icon', icon: 'fa-solid fa-bell', fx: 'beat' });
  assert.equal(T.normTag({ anim: { kind: 'icon', icon: 'bell' } }).anim, null);
  assert.deepEqual(T.normTag({ midi: { type: 'cc', ch: 40, num: -3, val: 200 } }).midi, { type: 'cc', ch: 16, num: 0, val: 127 });
});

test('normDept: areas, colours and defaults', () => {
  const d = T.normDept({ areas: Array.from({ length: 15 }, (_, i) => ({ name: 'A' + i })) }, 12);
  assert.equal(d.areas.length, 12);
  assert.equal(d.color, '#f59e0b');
  assert.equal(d.name, 'Department');
  assert.match(d.areas[0].id, /^a/);
  assert.deepEqual(T.DEFAULT_DEPTS().map((x) => x.id), ['sound', 'projection', 'graphics', 'comms', 'broadcast', 'musicians']);
  assert.notEqual(T.DEFAULT_DEPTS(), T.DEFAULT_DEPTS());
});

test('endOf / activeAt: lanes end cues, durations do not', () => {
  const a = cue({ id: 'a', at: 10, dept: 'sound' });
  const b = cue({ id: 'b', at: 20, dept: 'sound', area: 'x' });  // other area
  const c = cue({ id: 'c', at: 30, dept: 'sound', dur: 5 });     // has its own duration
  const d = cue({ id: 'd', at: 40, dept: 'sound' });
  const s = T.sortTags([d, c, b, a]);
  assert.equal(T.endOf(a, s, 100), 40);
  assert.equal(T.endOf(c, s, 100), 35);
  assert.equal(T.endOf(d, s, 100), 100 + 1e9);
  assert.deepEqual(T.activeAt(s, 32, 100).map((x) => x.id), ['c', 'b', 'a']);
  assert.deepEqual(T.activeAt(s, null, 100), []);
});

test('upcoming, crossed and alertsDue', () => {
  const tags = [cue({ id: 'x', at: 160, alertMin: 1 }), cue({ id: 'y', at: 50 }), cue({ id: 's', kind: 'scene', at: 70 })];
  assert.deepEqual(T.upcoming(tags, null).map((c) => [c.id, c.inSec]), [['y', 50], ['x', 160]]);
  assert.deepEqual(T.upcoming(tags, 40, 20).map((c) => [c.id, c.inSec]), [['y', 10]]);
  assert.deepEqual(T.crossed(tags, 49, 50).map((c) => c.id), ['y']);
  assert.deepEqual(T.crossed(tags, 50, 50), []);
  assert.deepEqual(T.alertsDue(tags, 99, 100).map((c) => c.id), ['x']);
  assert.deepEqual(T.alertsDue(tags, 90, 160), []);
});

test('scenes, visibleTo and concerns', () => {
  const s1 = cue({ id: 's1', kind: 'scene', at: 0 });
  const s2 = cue({ id: 's2', kind: 'scene', at: 60, dept: 'sound' });
  const s3 = cue({ id: 's3', kind: 'scene', at: 100 });
  const tags = [s3, s2, s1];
  assert.equal(T.sceneEnd(s1, tags), 100);
  assert.equal(T.sceneAt(tags, 80, '').id, 's1');
  assert.equal(T.sceneAt(tags, 80, 'sound').id, 's2');
  assert.equal(T.sceneAt(tags, null, ''), null);

  const priv = cue({ dept: 'sound', internal: true, who: 'Ana' });
  const table = [
    [null, true, true],
    [{ all: true, depts: [] }, true, true],
    [{ depts: ['sound'] }, true, true],
    [{ depts: ['projection'] }, false, false],
    [{ depts: ['projection'], name: ' ana ' }, true, true],
  ];
  for (const [v, vis, con] of table) {
    assert.equal(T.visibleTo(priv, v), vis, JSON.stringify(v));
    assert.equal(T.concerns(priv, v), con, JSON.stringify(v));
  }
  const pub = cue({ dept: 'sound' });
  assert.equal(T.concerns(pub, { depts: ['projection'] }), false);
  assert.equal(T.concerns(pub, { depts: [] }), true);
  assert.equal(T.concerns(cue({}), { depts: ['projection'] }), true);
});

test('offsets, minutes, ruler step', () => {
  for (const [s, want] of [['2', 120], ['1:30', 90], ['1:02:03', 3723], [':30', 30], ['', null], ['-1:00', null], ['ab', null], ['1:2:3:4', null]])
    assert.equal(T.parseOffset(s), want, s);
  for (const [s, want] of [['', null], ['off', 0], ['-', 0], ['2', 2], ['30 s', 0.5], ['1.5min', 1.5], ['soon', null]])
    assert.equal(T.parseMinutes(s), want, s);
  for (const [s, want] of [[150, '02:30'], [3723, '1:02:03'], [59.6, '01:00'], [-4, '00:00']]) assert.equal(T.fmtOffset(s), want);
  assert.equal(T.fmtIn(42.2), '42 s');
  assert.equal(T.fmtIn(90), '01:30');
  assert.equal(T.tickStep(600, 600, 40), 60);
  assert.equal(T.tickStep(86400, 100), 7200);
});

test('MIDI bytes and texts', () => {
  assert.deepEqual(T.midiBytes({ type: 'note', ch: 2, num: 60, val: 0 }), [[145, 60, 1], [129, 60, 0]]);
  assert.deepEqual(T.midiBytes({ type: 'pc', num: 4 }), [[192, 4]]);
  assert.deepEqual(T.midiBytes({ type: 'sysex' }), []);
  assert.equal(T.midiText({ type: 'pc', num: 4 }), 'Program 5 \u00b7 ch 1');
  assert.equal(T.midiText({ type: 'cc', num: 7, val: 90, ch: 3 }), 'CC 7 = 90 \u00b7 ch 3');
  assert.equal(T.noteName(60), 'C3');
  assert.equal(T.noteName(61), 'C#3');
  assert.equal(T.packPeaks([0, 1, 0.5, 2, -1]), 'A/g/A');
  assert.deepEqual(T.unpackPeaks('A/!'), [0, 1, 0]);
});

function clip(o) { return T.normTag(Object.assign({ kind: 'audio', id: 'c', at: 10, dur: 100, audio: { len: 200, in: 20, fadeIn: 5, fadeOut: 8 } }, o)); }

test('clips: gain, lanes, move, trim, split', () => {
  const c = clip();
  assert.equal(T.clipGain(c, -1), 0);
  assert.equal(T.clipGain(c, 100), 0);
  assert.equal(T.clipGain(c, 2.5), 0.5);
  assert.equal(T.clipGain(c, 96), 0.5);
  assert.equal(T.fileLen(clip({ audio: { in: 5 } })), 105);

  const lanes = T.clipLanes([clip({ id: 'a', at: 0, dur: 10 }), clip({ id: 'b', at: 5, dur: 10 }), clip({ id: 'd', at: 10, dur: 5 })]);
  assert.deepEqual(lanes, { lane: { a: 0, b: 1, d: 0 }, n: 2 });
  assert.equal(T.clipLanes([]).n, 1);

  const tags = [clip(), cue({ id: 'k', at: 12, clip: 'c' }), cue({ id: 'm', at: 50, clip: 'c' })];
  assert.equal(T.moveClip(tags, 'c', 10), 0);
  assert.equal(T.moveClip(tags, 'c', 5), -5);
  assert.deepEqual(tags.map((t) => t.at), [5, 7, 45]);

  const tr = [clip()];
  assert.ok(T.trimClip(tr, 'c', 'start', -100));   // limited to where the file begins
  assert.deepEqual([tr[0].at, tr[0].audio.in, tr[0].dur, tr[0].audio.len], [0, 10, 110, 200]);
  T.trimClip(tr, 'c', 'end', 1000);
  assert.equal(tr[0].dur, 190);
  assert.equal(T.trimClip(tr, 'nope', 'end', 5), false);

  const sp = [clip(), cue({ id: 'k', at: 12, clip: 'c' }), cue({ id: 'm', at: 60, clip: 'c' })];
  assert.equal(T.splitClip(sp, 'c', 10), null);
  assert.equal(T.splitClip(sp, 'c', 110), null);
  const n = T.splitClip(sp, 'c', 50, 'c2');
  assert.deepEqual([sp[0].dur, sp[0].audio.fadeOut, sp[0].audio.len], [40, 0, 200]);
  assert.deepEqual([n.id, n.at, n.dur, n.audio.in, n.audio.fadeIn, n.audio.fadeOut], ['c2', 50, 60, 60, 0, 8]);
  assert.deepEqual([sp[1].clip, sp[2].clip], ['c', 'c2']);
  assert.equal(sp.length, 4);
});

test('followCues and placedClips', () => {
  const tags = [clip({ id: 'c1' }), clip({ id: 'c2', at: 300 }), cue({ id: 'p', at: 40, play: 'c1' }), cue({ id: 'q', at: 90, play: 'c2', playHow: 'manual' })];
  assert.deepEqual(T.followCues(tags), ['c1']);
  assert.equal(tags[0].at, 40);
  assert.equal(tags[1].at, 300);
  assert.deepEqual(T.placedClips(tags).map((c) => c.id), ['c1']);
});

test('shiftPlan: scopes, clamping, behind and overtime', () => {
  const tags = [cue({ id: 'a', at: 60 }), cue({ id: 'b', at: 250 }), cue({ id: 'c', at: 500, dur: 60 })];
  const early = T.shiftPlan(tags, { delta: -120, scope: 'all' });
  assert.deepEqual(early.moves[0], { id: 'a', from: 60, to: 0 });
  assert.equal(early.clamped, 1);
  assert.equal(T.shiftPlan(tags, { delta: -60, scope: 'upcoming', t: 200 }).behind, 1);
  assert.deepEqual(T.shiftPlan(tags, { delta: 60, scope: 'upcoming', t: 200 }).moves.map((m) => m.id), ['b', 'c']);
  assert.deepEqual(T.shiftPlan(tags, { delta: 60, scope: 'upcoming', t: null }).moves.length, 3);
  assert.deepEqual(T.shiftPlan(tags, { delta: 60, scope: 'from', from: 250 }).moves.map((m) => m.id), ['b', 'c']);
  const over = T.shiftPlan(tags, { delta: 60, scope: 'all', lengthSec: 600 });
  assert.deepEqual(over.overtime, [{ id: 'c', end: 620 }]);
  assert.equal(over.overBy, 20);
  assert.equal(T.shiftPlan(tags, { delta: 'x', scope: 'all' }).moves.length, 0);
});

test('parseCueRows: headers, items, departments and warnings', () => {
  const items = [{ id: 'i1', title: 'Welcome' }, { id: 'i2', title: 'Talk' }, { id: 'i3', title: 'Band' }];
  const depts = [{ id: 'sound', name: 'Sound crew', areas: [{ id: 'foh', name: 'FOH' }] }];
  const rows = [
    ['notes about the sheet'],
    ['#', 'Minutes in', 'What', 'Team', 'Lane', 'Heads up (min)', 'Type', 'Icon', 'Animation', 'Colour', 'Only for the department'],
    ['3', '1:30', 'Lights', 'Lighting', '', '30 s', '', 'solid star', 'icon spin', 'abcdef', 'yes'],
    ['3. Band', '2', '', 'lighting', '', '', 'Scene', '', '', '', ''],
    ['Talk', '0:10', 'Mic', 'Sound crew', 'foh', '', '', '', 'flash', '', ''],
    ['2', '0:20', 'Mic2', 'sound', 'balcony', '', '', '', '', '', ''],
    ['1', '', 'No time', '', '', '', '', '', '', '', ''],
    ['Nope', '1', 'Lost', '', '', '', '', '', '', '', ''],
    ['', '', '', '', '', '', '', '', '', '', ''],
  ];
  const r = T.parseCueRows(rows, { items, depts, defaultItem: 'i1', clockToAt: () => null });
  assert.deepEqual(r.newDepts, ['Lighting']);
  assert.deepEqual(r.cues.map((c) => [c.item, c.dept, c.tag.at, c.tag.title]),
    [['i3', '+lighting', 90, 'Lights'], ['i3', '+lighting', 120, 'Scene'], ['i2', 'sound', 10, 'Mic'], ['i2', 'sound', 20, 'Mic2']]);
  const t0 = r.cues[0].tag;
  assert.deepEqual([t0.alertMin, t0.icon, t0.anim, t0.color, t0.internal],
    [0.5, 'fa-solid fa-star', { kind: 'icon', icon: 'fa-solid fa-star', fx: 'spin' }, '#abcdef', true]);
  assert.equal(r.cues[1].tag.kind, 'scene');
  assert.equal(r.cues[2].tag.area, 'foh');
  assert.deepEqual(r.cues[2].tag.anim, { kind: 'flash' });
  assert.deepEqual(r.warnings, [
    'Row 6: Sound crew has no area \u201cbalcony\u201d, so it went in the department\'s main lane.',
    'Row 7: \u201cNo time\u201d has no time it happens (At), so it was left out.',
    'Rows for items that aren\'t in this programme were left out: \u201cNope\u201d. Use the item\'s number or exact title.',
  ]);
  assert.deepEqual(T.parseCueRows([['a', 'b']], {}).warnings,
    ['No \u201cTitle\u201d column was found. Use the template: its first row names the columns.']);
  const many = [['Item', 'At', 'Title']].concat(['a', 'b', 'c', 'd', 'e', 'f'].map((x) => [x, '1', 'T']));
  assert.match(T.parseCueRows(many, { items }).warnings[0], /\u201ce\u201d\u2026\. Use/);
  // the clock stands in when the offset is missing
  const clk = T.parseCueRows([['Title', 'Clock'], ['Go', '19:30']], { items, defaultItem: 'i1', clockToAt: (id, c) => (id === 'i1' && c === '19:30' ? 42 : null) });
  assert.equal(clk.cues[0].tag.at, 42);
});

test('cueRows writes the sheet and round-trips through parseCueRows', () => {
  const tags = [cue({ id: 'b', at: 90, dur: 30, title: 'Mic', dept: 'sound', area: 'foh', shift: -40, internal: true, anim: { kind: 'icon', icon: 'fa-solid fa-bell', fx: 'spin' } }),
    cue({ id: 'a', kind: 'scene', at: 0, title: 'Open' }), T.normTag({ kind: 'audio', at: 5, dur: 5 })];
  const rows = T.cueRows([{ n: 2, title: 'Talk', base: 0, tags }], (d) => (d === 'sound' ? 'Sound crew' : ''),
    (ms) => 'T' + ms, (d, a) => a.toUpperCase());
  assert.deepEqual(rows[0], T.CUE_COLUMNS);
  assert.equal(rows.length, 3);
  assert.deepEqual(rows[1], ['2. Talk', '00:00', 'T0', '', 'Open', 'Everyone', '', 0, '', '', '', '', 'Scene', '', '', '']);
  assert.deepEqual(rows[2], ['2. Talk', '01:30', 'T90000', '00:30', 'Mic', 'Sound crew', '', 0, 'Icon spin', '', '', '-00:40', 'Cue', 'FOH', 'bell', 'Yes']);
  const back = T.parseCueRows(rows, { items: [{ id: 'x' }, { id: 'i2', title: 'Talk' }], depts: [{ id: 'sound', name: 'Sound crew', areas: [{ id: 'foh', name: 'FOH' }] }] });
  assert.deepEqual(back.cues.map((c) => [c.item, c.dept, c.tag.at, c.tag.dur, c.tag.area, c.tag.internal]),
    [['i2', '', 0, 0, '', false], ['i2', 'sound', 90, 30, 'foh', true]]);
});
