'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const A = require('../../ui-dist/lib/activity.js');
const E = require('../../ui-dist/lib/engine.js');

const T = 1_700_000_000_000;

function show(n) {
  const titles = ['Welcome', 'Talk', 'Break', 'Panel', 'Close'];
  const items = [];
  for (let i = 0; i < n; i++) items.push({ id: 'i' + i, title: titles[i], durationSec: 300, timing: 'countdown', plannedStart: null });
  return { title: 'Show', items };
}
// Runs one engine step and answers the events of the state comparison.
function step(s, fn) {
  const before = A.snapProg(s);
  const after = fn(s) || s;
  return { state: after, events: A.progEvents(before, A.snapProg(after)) };
}
const texts = (events) => events.map((e) => e.text);

test('fmtSec', () => {
  const cases = [[65, '1:05'], [59.5, '1:00'], [3600, '1:00:00'], [3725, '1:02:05'], [-5, '0:00'], ['abc', '0:00'],
    [0, '0:00'], ['90', '1:30'], [null, '0:00'], [36_000, '10:00:00']];
  for (const [v, want] of cases) assert.equal(A.fmtSec(v), want, String(v));
});

test('snapProg', () => {
  assert.equal(A.snapProg(null), null);
  const s = E.loadProgramme(null, show(2), T);
  assert.deepEqual(A.snapProg(s), { status: 'ready', index: -1, paused: false, hold: false, item: '', itemId: '', title: 'Show' });
  E.start(s, T);
  E.next(s, T + 1);
  E.next(s, T + 2);
  assert.deepEqual(A.snapProg(s), { status: 'finished', index: 1, paused: false, hold: false, item: 'Talk', itemId: 'i1', title: 'Show' });
});

test('progEvents over real engine steps', () => {
  let s = E.loadProgramme(null, show(3), T);
  let r = step(s, (x) => E.start(x, T));
  assert.deepEqual(r.events, [
    { kind: 'prog', icon: '\u{1F3AC}', text: 'Programme started' },
    { kind: 'prog', icon: '\u25B6', text: 'Now live: \u201CWelcome\u201D', key: 'live:i0' },
  ]);
  r = step(s, (x) => E.pause(x, T + 1));
  assert.deepEqual(r.events, [{ kind: 'prog', icon: '\u23F8', text: 'Paused \u201CWelcome\u201D' }]);
  r = step(s, (x) => E.resume(x, T + 2));
  assert.deepEqual(texts(r.events), ['Resumed \u201CWelcome\u201D']);
  assert.equal(r.events[0].icon, '\u23F5');
  // Pausing and moving on in one step logs only the new item.
  E.pause(s, T + 3);
  r = step(s, (x) => E.next(x, T + 4));
  assert.deepEqual(texts(r.events), ['Now live: \u201CTalk\u201D']);
  r = step(s, (x) => E.goTo(x, 1, T + 5));
  assert.deepEqual(r.events, [], 'a restart of the live item logs nothing');
  r = step(s, (x) => E.setHold(x, true));
  assert.deepEqual(r.events, [{ kind: 'prog', icon: '\u23F9', text: 'Holding screen on' }]);
  r = step(s, (x) => E.setHold(x, false));
  assert.deepEqual(r.events, [{ kind: 'prog', icon: '\u23CF', text: 'Holding screen off' }]);
  E.goTo(s, 2, T + 6);
  E.setHold(s, true);
  r = step(s, (x) => E.next(x, T + 7));
  assert.deepEqual(texts(r.events), ['Programme finished', 'Holding screen off']);
  r = step(s, (x) => E.prev(x, T + 8));
  assert.deepEqual(texts(r.events), ['Now live: \u201CTalk\u201D'], 're-opening logs the item again');
  E.finish(s, T + 9);
  r = step(s, (x) => E.reset(x, T + 10));
  assert.deepEqual(r.events, [{ kind: 'prog', icon: '\u21BA', text: 'Programme reset' }]);
  s = r.state;
  assert.deepEqual(step(s, (x) => E.finish(x, T + 11)).events.map((e) => e.text), ['Programme finished']);
  assert.deepEqual(A.progEvents(null, A.snapProg(s)), []);
  assert.deepEqual(A.progEvents(A.snapProg(s), undefined), []);
  const long = E.loadProgramme(null, { items: [{ id: 'x', title: 'L'.repeat(100), durationSec: 1 }] }, T);
  r = step(long, (x) => E.start(x, T));
  assert.equal(r.events[1].text, 'Now live: \u201C' + 'L'.repeat(80) + '\u201D');
});

test('titles with an emoji at the cut or a lone surrogate give entries of whole characters', () => {
  const cases = [
    ['L'.repeat(79) + '\u{1F3A4} and more', 'L'.repeat(79) + '\u{1F3A4}'],
    ['L'.repeat(80) + '\u{1F3A4}', 'L'.repeat(80)],
    ['Talk \uD800 one', 'Talk \uFFFD one'],
    ['\uDC00end', '\uFFFDend']
  ];
  for (const [title, shown] of cases) {
    const s = E.loadProgramme(null, { items: [{ id: 'x', title, durationSec: 1 }] }, T);
    const r = step(s, (x) => E.start(x, T));
    const list = A.push([], r.events.concat([A.actionEvent('load', { title, items: [] }, s)]), 'Control desk', T);
    assert.equal(list[1].text, 'Now live: \u201C' + shown + '\u201D', JSON.stringify(title));
    // every entry survives a strict UTF-8 reader (the server's, which serves the phones)
    for (const e of list) assert.ok(e.text.isWellFormed(), JSON.stringify(e.text));
  }
  const who = A.push([], [{ text: 'x', who: 'w'.repeat(39) + '\u{1F600}!' }], '', T)[0].who;
  assert.equal(who, 'w'.repeat(39) + '\u{1F600}');
});

test('actionEvent', () => {
  const s = E.loadProgramme(null, show(2), T);
  assert.equal(A.actionEvent('addTime', 90_000, s), null, 'not running');
  E.start(s, T);
  const cases = [
    ['addTime', 90_000, { kind: 'prog', icon: '\uFF0B', text: 'Added 1:30 to \u201CWelcome\u201D' }],
    ['addTime', -60_000, { kind: 'prog', icon: '\uFF0D', text: 'Took 1:00 from \u201CWelcome\u201D' }],
    ['addTime', 0, null],
    ['addTime', 'abc', null],
    ['setMessage', 'Hello', { kind: 'prog', icon: '\u{1F4AC}', text: 'Message sent to the stage', key: 'msg' }],
    ['setMessage', { text: 'Hello', flash: true }, { kind: 'prog', icon: '\u{1F4AC}', text: 'Message sent to the stage', key: 'msg' }],
    ['setMessage', '', { kind: 'prog', icon: '\u{1F4AC}', text: 'Stage message cleared', key: 'msg' }],
    ['setMessage', { text: '' }, { kind: 'prog', icon: '\u{1F4AC}', text: 'Stage message cleared', key: 'msg' }],
    ['load', { title: 'Gala', items: [{}] }, { kind: 'note', icon: '\u{1F4CB}', text: 'Programme loaded: \u201CGala\u201D (1 item)' }],
    ['load', { title: 'Gala', items: [{}, {}, {}] }, { kind: 'note', icon: '\u{1F4CB}', text: 'Programme loaded: \u201CGala\u201D (3 items)' }],
    ['load', { title: 'Gala' }, { kind: 'note', icon: '\u{1F4CB}', text: 'Programme loaded: \u201CGala\u201D' }],
    ['load', { items: [] }, { kind: 'note', icon: '\u{1F4CB}', text: 'Programme loaded: \u201CUntitled programme\u201D (0 items)' }],
    ['next', null, null],
  ];
  for (const [name, arg, want] of cases) assert.deepEqual(A.actionEvent(name, arg, s), want, name + ' ' + JSON.stringify(arg));
  E.finish(s, T + 1);
  assert.equal(A.actionEvent('addTime', 90_000, s), null, 'finished');
});

test('push: entries, merging and the limit', () => {
  const before = [];
  let list = A.push(before, [{ kind: 'prog', icon: '\u25B6', text: 'x'.repeat(300), key: 'k'.repeat(100) }], 'w'.repeat(50), T);
  assert.equal(before.length, 0, 'the given list is never changed');
  const e = list[0];
  assert.match(e.id, /^a[0-9a-z]+$/);
  assert.equal(e.at, T);
  assert.equal(e.text.length, 240);
  assert.equal(e.who.length, 40);
  assert.equal(e.key.length, 80);
  list = A.push([], [{ text: 'bare' }, null, { text: '' }, { text: 'own', who: 'Phone remote' }], 'Control desk', T);
  assert.deepEqual(list.map((x) => [x.kind, x.icon, x.text, x.who, 'key' in x]),
    [['prog', '\u2022', 'bare', 'Control desk', false], ['prog', '\u2022', 'own', 'Phone remote', false]]);
  assert.notEqual(list[0].id, list[1].id);
  assert.deepEqual(A.push('nope', [], 'x', T), []);

  const ev = (text) => ({ kind: 'prog', icon: '\u{1F4AC}', text, key: 'msg' });
  const merges = [
    [59_999, 'Control desk', 1],
    [60_000, 'Control desk', 2],
    [1_000, 'Phone remote', 2],
  ];
  for (const [gap, who2, count] of merges) {
    let l = A.push([], [ev('Message sent to the stage')], 'Control desk', T);
    l = A.push(l, [ev('Stage message cleared')], who2, T + gap);
    assert.equal(l.length, count, gap + ' ' + who2);
    assert.equal(l[l.length - 1].text, 'Stage message cleared');
  }
  // Only the last entry can be replaced.
  let l = A.push([], [ev('one'), { text: 'other' }, ev('two')], 'd', T);
  assert.deepEqual(texts(l), ['one', 'other', 'two']);

  l = [];
  for (let i = 0; i < 301; i++) l = A.push(l, [{ text: 'e' + i }], 'd', T + i);
  assert.equal(l.length, A.MAX);
  assert.equal(l[0].text, 'e1');
  assert.equal(l[299].text, 'e300');
});

test('tagEvents and the added-then-changed merge', () => {
  const opts = { itemTitle: (id) => ({ i0: 'Welcome' })[id], deptName: (d) => ({ light: 'Lighting' })[d] };
  const tag = { id: 't1', at: 30, title: 'Lights', dept: 'light', dur: 5 };
  const added = A.tagEvents({}, { i0: [tag] }, opts);
  assert.deepEqual(added, [{ kind: 'tag', icon: '\u{1F3F7}', text: 'Added cue \u201CLights\u201D on \u201CWelcome\u201D at 0:30 \u00B7 Lighting', key: 'tag:t1' }]);

  const moved = Object.assign({}, tag, { at: 90 });
  const changed = A.tagEvents({ i0: [tag] }, { i0: [moved] }, opts);
  assert.equal(changed.length, 1);
  assert.equal(changed[0].icon, '\u270E');
  assert.equal(changed[0].text, 'Changed cue \u201CLights\u201D on \u201CWelcome\u201D: moved to 1:30');
  assert.equal(changed[0].asAdded, 'Added cue \u201CLights\u201D on \u201CWelcome\u201D at 1:30 \u00B7 Lighting');

  let l = A.push([], added, 'Ana', T);
  l = A.push(l, changed, 'Ana', T + 20_000);
  assert.equal(l.length, 1);
  assert.equal(l[0].icon, '\u{1F3F7}');
  assert.equal(l[0].text, changed[0].asAdded);
  l = A.push(A.push([], added, 'Ana', T), changed, 'Ana', T + 120_000);
  assert.deepEqual(texts(l), [added[0].text, 'Changed cue \u201CLights\u201D on \u201CWelcome\u201D: moved to 1:30']);

  const all = Object.assign({}, tag, { at: 40, title: 'Spots', dept: '', desc: 'new', anim: { a: 1 } });
  assert.equal(A.tagEvents({ i0: [tag] }, { i0: [all] }, opts)[0].text,
    'Changed cue \u201CSpots\u201D on \u201CWelcome\u201D: moved to 0:40, renamed from \u201CLights\u201D, now for everyone, details changed');
  const animOnly = [Object.assign({}, tag, { anim: { a: 1 } })];
  assert.deepEqual(A.tagEvents({ i0: animOnly }, { i0: [Object.assign({}, tag, { anim: { a: 1 } })] }, opts), []);
  assert.equal(A.tagEvents({ i0: animOnly }, { i0: [Object.assign({}, tag, { anim: { a: 2 } })] }, opts)[0].text,
    'Changed cue \u201CLights\u201D on \u201CWelcome\u201D: details changed');

  const removed = A.tagEvents({ i0: [tag], i9: [{ id: 'z', title: 'Gone', at: 0 }] }, { i0: [], x: [{ id: 'n', title: 'New', at: 5 }] }, opts);
  assert.deepEqual(texts(removed), [
    'Removed cue \u201CLights\u201D from \u201CWelcome\u201D',
    'Removed cue \u201CGone\u201D from \u201Can item\u201D',
    'Added cue \u201CNew\u201D on \u201Can item\u201D at 0:05',
  ]);
  assert.ok(removed.every((e) => e.kind === 'tag' && e.key.startsWith('tag:')));
  assert.equal(removed[0].icon, '\u{1F5D1}');
  assert.deepEqual(A.tagEvents(null, undefined, null), []);
  // Plain maps work as look-ups too.
  assert.equal(A.tagEvents({}, { i0: [tag] }, { itemTitle: { i0: 'W' }, deptName: { light: 'L' } })[0].text,
    'Added cue \u201CLights\u201D on \u201CW\u201D at 0:30 \u00B7 L');
});

test('entries about department-only cues carry the departments a reader must hold', () => {
  const opts = { itemTitle: { i0: 'Welcome' }, deptName: { sound: 'Sound crew', light: 'Lighting' } };
  const secret = { id: 's1', at: 10, title: 'Mic swap', dept: 'sound', internal: true };
  const open = { id: 'o1', at: 20, title: 'Walk-in', dept: 'light' };
  const marks = (evs) => evs.map((e) => [e.text.split(' ')[0], e.internal === true, e.depts || null]);
  assert.deepEqual(marks(A.tagEvents({}, { i0: [secret, open] }, opts)),
    [['Added', true, ['sound']], ['Added', false, null]]);
  // made public, moved to another department, removed: the old title is named, so the old marks hold
  const madePublic = Object.assign({}, secret, { internal: false, title: 'Mic check' });
  const moved = Object.assign({}, secret, { dept: 'light' });
  assert.deepEqual(marks(A.tagEvents({ i0: [secret] }, { i0: [madePublic] }, opts)), [['Changed', true, ['sound']]]);
  assert.deepEqual(marks(A.tagEvents({ i0: [secret] }, { i0: [moved] }, opts)), [['Changed', true, ['sound', 'light']]]);
  assert.deepEqual(marks(A.tagEvents({ i0: [secret] }, { i0: [] }, opts)), [['Removed', true, ['sound']]]);

  // the entries keep the marks, and a merge with a later public change does not drop them
  let l = A.push([], A.tagEvents({}, { i0: [secret] }, opts), 'Ana', T);
  assert.equal(l[0].internal, true);
  assert.deepEqual(l[0].depts, ['sound']);
  l = A.push(l, A.tagEvents({ i0: [secret] }, { i0: [madePublic] }, opts), 'Ana', T + 1000);
  l = A.push(l, A.tagEvents({ i0: [madePublic] }, { i0: [Object.assign({}, madePublic, { at: 50 })] }, opts), 'Ana', T + 2000);
  assert.equal(l.length, 1);
  assert.equal(l[0].internal, true);
  assert.deepEqual(l[0].depts, ['sound']);
});
