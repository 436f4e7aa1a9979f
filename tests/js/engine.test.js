'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const E = require('../../ui-dist/lib/engine.js');

const T = 1_700_000_000_000; // a fixed wall-clock moment
const MIN = 60_000;

function item(id, extra) {
  return Object.assign({ id, title: 'Item ' + id, description: '', speaker: '', plannedStart: null, durationSec: 300, timing: 'countdown' }, extra);
}
function prog(n, extra) {
  const items = [];
  for (let i = 0; i < n; i++) items.push(item('i' + i, extra));
  return { title: 'Show', items };
}
function running(n, at) {
  const s = E.loadProgramme(null, prog(n), T - 1000);
  E.start(s, at == null ? T : at);
  return s;
}
function withClock(ms, fn) {
  const real = Date.now;
  Date.now = () => ms;
  try { return fn(); } finally { Date.now = real; }
}

test('createState: defaults and field order', () => {
  const s = E.createState();
  assert.deepEqual(Object.keys(s), ['version', 'title', 'items', 'mode', 'autoStartAtScheduled', 'readyAt', 'warnAtSec',
    'dangerAtSec', 'ot', 'endScreen', 'currentIndex', 'paused', 'pausedAt', 'hold', 'status', 'startedAt', 'finishedAt',
    'message', 'cue', 'cueFeed', 'screen', 'holdingText', 'slide', 'clickers', 'crawlers', 'feeds', 'lyrics', 'records']);
  assert.equal(s.title, 'Untitled programme');
  assert.deepEqual(s.ot, { atZero: 'count', bg: 'flash', blink: true, msg: '', moveAfterSec: 0 });
  assert.equal(s.status, 'ready');
  assert.equal(s.currentIndex, -1);
  assert.equal(s.holdingText, "We'll begin shortly");
  assert.ok(!('messageFlash' in s));
  assert.ok(Array.isArray(s.items) && Array.isArray(s.crawlers));
  assert.equal(E.createState({ title: '', items: [item('a')] }).title, 'Untitled programme');
  assert.doesNotThrow(() => JSON.stringify(s));
});

test('normOt: words, the older flash form and limits', () => {
  const cases = [
    [{ flash: false }, { atZero: 'count', bg: 'steady', blink: false, msg: '', moveAfterSec: 0 }],
    [{ bg: 'off', flash: false }, { atZero: 'count', bg: 'off', blink: false, msg: '', moveAfterSec: 0 }],
    [{ atZero: 'STOP' }, { atZero: 'count', bg: 'flash', blink: true, msg: '', moveAfterSec: 0 }],
    [{ atZero: 'stop', bg: 'steady', blink: false }, { atZero: 'stop', bg: 'steady', blink: false, msg: '', moveAfterSec: 0 }],
    [undefined, { atZero: 'count', bg: 'flash', blink: true, msg: '', moveAfterSec: 0 }],
  ];
  for (const [input, want] of cases) assert.deepEqual(E.normOt(input), want, JSON.stringify(input));
  const moves = [[90.5, 91], [90.4, 90], [-5, 0], [1_000_000, 86400], ['120', 120], ['abc', 0], [null, 0], [true, 0]];
  for (const [v, want] of moves) assert.equal(E.normOt({ moveAfterSec: v }).moveAfterSec, want, String(v));
  assert.equal(E.normOt({ msg: 'x'.repeat(200) }).msg.length, 140);
  // Limits count code points and never split one: the emoji at the 140th place stays whole.
  assert.equal(E.normOt({ msg: 'x'.repeat(139) + '\u{1F600}y' }).msg, 'x'.repeat(139) + '\u{1F600}');
  assert.equal(E.normOt({ msg: 'x'.repeat(140) + '\u{1F600}' }).msg, 'x'.repeat(140));
  assert.ok(!('flash' in E.normOt({ flash: true })));
});

test('loadProgramme keeps operator settings and drops the run', () => {
  const old = E.loadProgramme(null, prog(3), T);
  Object.assign(old, { mode: 'auto', warnAtSec: 300, dangerAtSec: 60, screen: 'holding', endScreen: 'blank', message: 'hi',
    cue: { id: '1', title: 'c', desc: '', color: '#000000' }, holdingText: 'x'.repeat(200), clickers: 'pages', autoStartAtScheduled: true });
  E.setCrawlers(old, [{ id: 'a', on: true }, { id: 'b' }], T);
  E.start(old, T);
  const s = E.loadProgramme(old, { title: 'New', items: [item('n')] }, T + 5000);
  assert.equal(s.status, 'ready');
  assert.equal(s.readyAt, T + 5000);
  assert.equal(s.mode, 'auto');
  assert.equal(s.autoStartAtScheduled, true);
  assert.equal(s.warnAtSec, 300);
  assert.equal(s.dangerAtSec, 60);
  assert.equal(s.screen, 'holding');
  assert.equal(s.endScreen, 'blank');
  assert.equal(s.clickers, 'pages');
  assert.equal(s.holdingText.length, 200);
  assert.equal(s.crawlers.length, 2);
  assert.equal(s.message, '');
  assert.equal(s.cue, null);
  assert.deepEqual(s.records, {});
  assert.equal(s.title, 'New');
  assert.notEqual(s, old);
  // The carried crawlers are the new state's own: changing them leaves the old state alone.
  s.crawlers[0].name = 'changed';
  assert.equal(old.crawlers[0].name, '');
  assert.equal(E.loadProgramme(null, prog(1)).readyAt, null);
  const odd = E.loadProgramme({ screen: 'weird', ot: { flash: false } }, prog(1), T);
  assert.equal(odd.screen, 'live');
  assert.equal(odd.ot.bg, 'steady');
});

test('updateProgramme while running and ready', async (t) => {
  await t.test('live item moved keeps its run', () => {
    const s = running(6);
    E.goTo(s, 2, T + 1000);
    E.addTime(s, 30_000);
    E.pause(s, T + 2000);
    const items = s.items.slice();
    const live = items.splice(2, 1)[0];
    items.splice(4, 0, live);
    E.updateProgramme(s, { title: '', items }, T + 3000);
    assert.equal(s.currentIndex, 4);
    assert.equal(s.title, 'Show');
    assert.equal(s.paused, true);
    assert.equal(s.records.i2.extraMs, 30_000);
    assert.equal(s.records.i2.actualStart, T + 1000);
  });
  await t.test('live item deleted inside the list: the item now there goes live', () => {
    const s = running(6);
    E.goTo(s, 2, T + 1000);
    E.goTo(s, 3, T + 2000);
    E.goTo(s, 2, T + 3000);
    const runsOf3 = s.records.i3.runs;
    const items = s.items.filter((it) => it.id !== 'i2');
    E.updateProgramme(s, { items }, T + 4000);
    assert.equal(s.currentIndex, 2);
    assert.equal(s.items[2].id, 'i3');
    assert.equal(s.records.i3.runs, runsOf3 + 1);
    assert.equal(s.records.i3.actualStart, T + 4000);
    assert.ok(!('i2' in s.records));
  });
  await t.test('live last item deleted: finished without the end screen', () => {
    const s = running(3);
    s.endScreen = 'holding';
    E.goTo(s, 2, T + 1000);
    E.pause(s, T + 1500);
    E.updateProgramme(s, { items: s.items.slice(0, 2) }, T + 2000);
    assert.equal(s.status, 'finished');
    assert.equal(s.finishedAt, T + 2000);
    assert.equal(s.currentIndex, 1);
    assert.equal(s.screen, 'live');
    assert.equal(s.paused, false);
    assert.equal(s.pausedAt, null);
  });
  await t.test('ready and finished states', () => {
    const s = E.loadProgramme(null, prog(3), T);
    E.updateProgramme(s, { title: 'Renamed', items: prog(2).items }, T);
    assert.equal(s.currentIndex, -1);
    assert.deepEqual(s.records, {});
    assert.equal(s.title, 'Renamed');
    const f = running(4);
    E.goTo(f, 3, T + 1);
    E.finish(f, T + 2);
    E.updateProgramme(f, { items: [item('x'), item('y')] }, T + 3);
    assert.equal(f.currentIndex, 1);
    assert.equal(f.status, 'finished');
    assert.deepEqual(Object.keys(f.records), []);
  });
});

test('cascadeTimes fills planned starts from the item before', () => {
  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const list = [
    item('A', { plannedStart: at10, durationSec: 600 }),
    item('B', { plannedStart: null }),
    item('C', { plannedStart: at10 + 30 * MIN, durationSec: 300, timing: 'clock' }),
    item('D', { plannedStart: null }),
    item('E', { plannedStart: null, timing: 'clock' }),
  ];
  assert.equal(E.cascadeTimes(list), list);
  assert.deepEqual(list.map((i) => (i.plannedStart - at10) / MIN), [0, 10, 30, 35, 40]);
  assert.ok(E.isClock(list[4]));
  const noStart = [item('A'), item('B', { plannedStart: 5 })];
  E.cascadeTimes(noStart);
  assert.equal(noStart[1].plannedStart, 5);
});

test('start, pause, resume and togglePause guards', () => {
  const empty = E.loadProgramme(null, { items: [] }, T);
  const before = JSON.stringify(empty);
  E.start(empty, T);
  E.togglePause(empty, T);
  E.next(empty, T);
  assert.equal(JSON.stringify(empty), before);

  const s = running(3);
  assert.equal(s.status, 'running');
  assert.equal(s.startedAt, T);
  const snap = JSON.stringify(s);
  E.start(s, T + 500);
  E.resume(s, T + 500);
  assert.equal(JSON.stringify(s), snap);
  E.togglePause(s, T + 1000);
  assert.equal(s.paused, true);
  assert.equal(s.pausedAt, T + 1000);
  E.pause(s, T + 2000);
  assert.equal(s.pausedAt, T + 1000);
  E.start(s, T + 4000);
  assert.equal(s.paused, false);
  assert.equal(s.records.i0.pausedMs, 3000);
  E.togglePause(s, T + 5000);
  E.togglePause(s, T + 6000);
  assert.equal(s.records.i0.pausedMs, 4000);
  E.finish(s, T + 7000);
  const fin = JSON.stringify(s);
  E.start(s, T + 8000);
  E.next(s, T + 8000);
  E.pause(s, T + 8000);
  assert.equal(JSON.stringify(s), fin);
});

test('next, prev and goTo', async (t) => {
  await t.test('a running pause ends with the item it belongs to', () => {
    const s = running(3);
    E.pause(s, T + 10_000);
    E.next(s, T + 40_000);
    assert.equal(s.records.i0.pausedMs, 30_000);
    assert.equal(s.records.i0.actualEnd, T + 40_000);
    assert.equal(s.records.i1.actualStart, T + 40_000);
    assert.equal(s.paused, false);
    assert.equal(s.pausedAt, null);
  });
  await t.test('next on the last item finishes and applies the end screen', () => {
    const s = running(2);
    s.endScreen = 'holding';
    E.next(s, T + 1000);
    E.next(s, T + 2000);
    assert.equal(s.status, 'finished');
    assert.equal(s.finishedAt, T + 2000);
    assert.equal(s.records.i1.actualEnd, T + 2000);
    assert.equal(s.screen, 'holding');
    assert.equal(s.currentIndex, 1);
  });
  await t.test('next before the start starts', () => {
    const s = E.loadProgramme(null, prog(2), T);
    E.next(s, T + 5);
    assert.equal(s.currentIndex, 0);
    assert.equal(s.startedAt, T + 5);
  });
  await t.test('prev restarts item 0 and re-opens a finished run', () => {
    const s = running(6);
    E.addTime(s, 5000);
    E.pause(s, T + 100);
    E.prev(s, T + 1000);
    assert.deepEqual(s.records.i0, { actualStart: T + 1000, actualEnd: null, pausedMs: 0, extraMs: 0, runs: 2, skipped: false });
    assert.equal(s.paused, false);
    E.goTo(s, 5, T + 2000);
    E.finish(s, T + 3000);
    E.prev(s, T + 4000);
    assert.equal(s.status, 'running');
    assert.equal(s.finishedAt, null);
    assert.equal(s.currentIndex, 4);
    const ready = E.loadProgramme(null, prog(2), T);
    const before = JSON.stringify(ready);
    E.prev(ready, T);
    assert.equal(JSON.stringify(ready), before);
  });
  await t.test('goTo marks jumped-over items skipped, forwards only', () => {
    const s = running(6);
    E.goTo(s, 1, T + 1000);
    E.goTo(s, 4, T + 2000);
    assert.equal(s.records.i1.actualEnd, T + 2000);
    const skipped = { actualStart: null, actualEnd: null, pausedMs: 0, extraMs: 0, runs: 0, skipped: true };
    assert.deepEqual(s.records.i2, skipped);
    assert.deepEqual(s.records.i3, skipped);
    E.goTo(s, 1, T + 3000);
    assert.deepEqual(s.records.i2, skipped);
    assert.equal(s.records.i1.runs, 2);
    E.goTo(s, 3, T + 4000);
    assert.equal(s.records.i3.runs, 1);
    assert.equal(s.records.i3.skipped, false);
  });
  await t.test('goTo on a ready programme', () => {
    const s = E.loadProgramme(null, prog(5), T);
    E.goTo(s, 3, T + 7);
    assert.equal(s.startedAt, T + 7);
    assert.equal(s.status, 'running');
    for (const id of ['i0', 'i1', 'i2']) assert.equal(s.records[id].skipped, true);
  });
  await t.test('goTo outside the list or with a non-whole index does nothing', () => {
    for (const bad of [-1, 5, 1.5, '2', null, NaN]) {
      const s = running(5);
      const before = JSON.stringify(s);
      E.goTo(s, bad, T + 1);
      assert.equal(JSON.stringify(s), before, String(bad));
    }
  });
  await t.test('an item change clears message, flash, cue and hold but not the screens', () => {
    const s = running(3);
    E.setMessage(s, { text: 'Hello', flash: true });
    E.setCue(s, { id: 'q', title: 'Cue' });
    E.setHold(s, true);
    E.setScreen(s, 'holding');
    E.setCrawlers(s, [{ id: 'c', on: true }], T);
    withClock(T, () => E.setSlide(s, { noteId: 'n', pages: [{}] }));
    E.next(s, T + 1000);
    assert.equal(s.message, '');
    assert.equal(s.messageFlash, false);
    assert.equal(s.cue, null);
    assert.equal(s.hold, false);
    assert.equal(s.screen, 'holding');
    assert.equal(s.crawlers.length, 1);
    assert.ok(s.slide);
  });
});

test('finish, addTime and reset', () => {
  const ready = E.loadProgramme(null, prog(2), T);
  ready.endScreen = 'blank';
  E.finish(ready, T + 1);
  assert.equal(ready.status, 'finished');
  assert.equal(ready.currentIndex, -1);
  assert.deepEqual(ready.records, {});
  assert.equal(ready.screen, 'blank');
  E.finish(ready, T + 2);
  assert.equal(ready.finishedAt, T + 2);

  const look = running(1);
  look.endScreen = 'look:big';
  E.finish(look, T + 1);
  assert.equal(look.screen, 'live');

  const s = running(2);
  E.pause(s, T + 10);
  E.addTime(s, 60_000);
  assert.equal(s.records.i0.extraMs, 60_000);
  E.addTime(s, -90_000);
  assert.equal(s.records.i0.extraMs, -30_000);
  E.addTime(s, NaN);
  E.addTime(s, '5');
  assert.equal(s.records.i0.extraMs, -30_000);
  for (const st of [E.loadProgramme(null, prog(2), T), (() => { const f = running(1); E.finish(f, T + 1); return f; })()]) {
    const before = JSON.stringify(st);
    E.addTime(st, 60_000);
    assert.equal(JSON.stringify(st), before);
  }
  E.next(s, T + 20);
  E.prev(s, T + 30);
  assert.equal(s.records.i0.extraMs, 0);

  E.setMode(s, 'auto');
  s.warnAtSec = 200;
  s.endScreen = 'holding';
  E.setMessage(s, 'x');
  E.finish(s, T + 40);
  const r = E.reset(s, T + 50);
  assert.notEqual(r, s);
  assert.equal(r.status, 'ready');
  assert.equal(r.readyAt, T + 50);
  assert.deepEqual(r.records, {});
  assert.equal(r.items.length, 2);
  assert.equal(r.title, 'Show');
  assert.equal(r.mode, 'auto');
  assert.equal(r.warnAtSec, 200);
  assert.equal(r.endScreen, 'holding');
  assert.equal(r.message, '');
  assert.equal(r.screen, 'holding');
});

test('mode, hold, message, screen and clicker setters', () => {
  const s = running(3);
  E.setHold(s, 1);
  assert.equal(s.hold, true);
  E.setMode(s, 'auto');
  assert.equal(s.mode, 'auto');
  assert.equal(s.hold, false);
  E.setMode(s, 'AUTO');
  assert.equal(s.mode, 'manual');
  const messages = [
    [['Hi'], 'Hi', false],
    [['Hi', true], 'Hi', true],
    [[{ text: 'Hi', flash: true }], 'Hi', true],
    [[{ text: 'Hi', flash: false }, true], 'Hi', false],
    [['', true], '', false],
    [[null, true], '', false],
    [[false], '', false],
    [[undefined], '', false],
  ];
  for (const [args, msg, flash] of messages) {
    E.setMessage(s, ...args);
    assert.equal(s.message, msg, JSON.stringify(args));
    assert.equal(s.messageFlash, flash, JSON.stringify(args));
  }
  E.setMessageFlash(s, true);
  assert.equal(s.messageFlash, false);
  E.setMessage(s, 'x');
  E.setMessageFlash(s, true);
  assert.equal(s.messageFlash, true);
  for (const [v, want] of [['holding', 'holding'], ['blank', 'blank'], ['HOLDING', 'live'], [null, 'live']]) {
    E.setScreen(s, v);
    assert.equal(s.screen, want);
  }
  for (const [v, want] of [['pages', 'pages'], ['Pages', 'programme'], [undefined, 'programme']]) {
    E.setClickers(s, v);
    assert.equal(s.clickers, want);
  }
});

test('click steps pages or items', () => {
  const s = running(3);
  E.setClickers(s, 'pages');
  E.click(s, 1, T + 1); // no slide: items move
  assert.equal(s.currentIndex, 1);
  E.click(s, 0, T + 2); // zero counts as previous
  assert.equal(s.currentIndex, 0);
  withClock(T, () => E.setSlide(s, { noteId: 'n', pages: [{}, {}, {}] }));
  withClock(T + 5, () => E.click(s, 1, T + 5));
  assert.equal(s.currentIndex, 0);
  assert.equal(s.slide.index, 1);
  withClock(T + 6, () => E.click(s, -1, T + 6));
  assert.equal(s.slide.index, 0);
  E.setClickers(s, 'programme');
  E.click(s, 1, T + 7);
  assert.equal(s.currentIndex, 1);
});

test('slides: start time, revision, pages and transition', () => {
  const s = E.createState();
  withClock(T, () => E.setSlide(s, { noteId: 'n', title: 'Deck', pages: [1, 2, 3, 4, 5], index: 2.7, fx: { type: 'fade' } }));
  assert.deepEqual(s.slide, { noteId: 'n', title: 'Deck', pages: [1, 2, 3, 4, 5], index: 2, rev: 1, at: T, fx: { type: 'fade', ms: 700 } });
  withClock(T + 100, () => E.setSlide(s, { noteId: 'n', pages: [1, 2, 3, 4, 5], index: 2 }));
  assert.equal(s.slide.at, T);
  assert.equal(s.slide.rev, 2);
  assert.ok(!('fx' in s.slide));
  withClock(T + 200, () => E.setSlide(s, { noteId: 'n', pages: [1, 2, 3, 4, 5], index: 3 }));
  assert.equal(s.slide.at, T + 200);
  assert.equal(s.slide.rev, 3);
  withClock(T + 300, () => E.goPage(s, 3));
  assert.equal(s.slide.rev, 3);
  assert.equal(s.slide.at, T + 200);
  withClock(T + 400, () => E.goPage(s, 99));
  assert.equal(s.slide.index, 4);
  assert.equal(s.slide.at, T + 400);
  withClock(T + 500, () => E.stepPage(s, 1));
  assert.equal(s.slide.rev, 4);
  withClock(T + 600, () => E.stepPage(s, -2));
  assert.equal(s.slide.index, 2);
  withClock(T + 700, () => E.stepPage(s, 'x'));
  assert.equal(s.slide.index, 2);
  withClock(T + 800, () => E.replayPage(s));
  assert.equal(s.slide.at, T + 800);
  assert.equal(s.slide.rev, 6);
  const fx = [[{ type: 'slide', ms: 50 }, 100], [{ type: 'slide', ms: 9000 }, 3000], [{ type: 'slide', ms: 0 }, 700], [{ type: 'slide', ms: 'abc' }, 700]];
  for (const [f, ms] of fx) {
    E.setSlide(s, { pages: [1], fx: f });
    assert.equal(s.slide.fx.ms, ms);
  }
  E.setSlide(s, { pages: [1], fx: { type: 'none' } });
  assert.ok(!('fx' in s.slide));
  E.setSlide(s, { pages: [] });
  assert.equal(s.slide, null);
  const before = JSON.stringify(s);
  E.goPage(s, 1); E.stepPage(s, 1); E.replayPage(s);
  assert.equal(JSON.stringify(s), before);
});

test('cue, cue feed, lyrics and feeds normalise their records', () => {
  const s = E.createState();
  E.setCue(s, { id: 12345, title: '  ' + 'T'.repeat(130) + ' ', desc: ' d ', color: '#ABCDEF' });
  assert.deepEqual(s.cue, { id: '12345', title: 'T'.repeat(120), desc: 'd', color: '#ABCDEF' });
  E.setCue(s, { title: 'x', color: '#abc' });
  assert.equal(s.cue.color, '#3b82f6');
  E.setCue(s, { title: '   ' });
  assert.equal(s.cue, null);

  E.setCueFeed(s, { item: ' it ', list: [
    { id: 'b', at: 10.5, dur: -3, title: ' B ', color: 'red' },
    { id: 'a', at: 2, dur: 'x' },
    { id: 'c', at: 10.4 },
    null,
  ] });
  assert.equal(s.cueFeed.item, 'it');
  assert.deepEqual(s.cueFeed.list.map((e) => [e.id, e.at]), [['', 0], ['a', 2], ['c', 10], ['b', 11]]);
  assert.deepEqual(s.cueFeed.list[3], { id: 'b', at: 11, dur: 0, title: 'B', desc: '', color: '#64748b', dept: '' });
  E.setCueFeed(s, { list: Array.from({ length: 400 }, (_, i) => ({ id: String(i), at: 400 - i })) });
  assert.equal(s.cueFeed.list.length, 300);
  assert.equal(s.cueFeed.list[0].id, '299');
  E.setCueFeed(s, { list: 'nope' });
  assert.equal(s.cueFeed, null);

  E.setFeeds(s, { lyrics: 'SRC', ew: '', ewNext: 7 });
  assert.deepEqual(s.feeds, { lyrics: 'SRC', ew: null, ewNext: '7' });
  E.setLyrics(s, { source: 'SRC', kind: 'chorus', index: 2.9, count: 'x', highlight: 'q',
    current: ['a', null, 3], next: 'no', at: '12', stale: 1 });
  assert.deepEqual(s.lyrics, { source: 'SRC', kind: 'none', song: '', section: '', nextSection: '', index: 2, count: 0,
    highlight: -1, current: ['a', '', '3'], next: [], at: 12, stale: true });
  E.setLyrics(s, { source: 'S', current: Array(50).fill('l') });
  assert.equal(s.lyrics.current.length, 40);
  E.setFeeds(s, { ew: 'EW' });
  assert.equal(s.lyrics, null);
  E.setLyrics(s, { source: 'S' });
  E.setFeeds(s, null);
  assert.equal(s.feeds, null);
  assert.equal(s.lyrics, null);
  E.setLyrics(s, { source: '' });
  assert.equal(s.lyrics, null);
});

test('setCrawlers: limits, start times and fallback ids', () => {
  const s = E.createState();
  E.setCrawlers(s, [{ id: 'a', on: true, text: 'x'.repeat(1200), name: 'n'.repeat(70), speed: 5, size: 50, loops: 7.9, pos: 'TOP', bg: '#zzzzzz' }], T);
  assert.deepEqual(s.crawlers[0], { id: 'a', name: 'n'.repeat(60), text: 'x'.repeat(1000), on: true, startedAt: T, speed: 20,
    pos: 'bottom', size: 20, bg: '#b91c1c', color: '#ffffff', loops: 7 });
  E.setCrawlers(s, [{ id: 'a', on: true, speed: 0, size: 'x', loops: 500 }], T + 1000);
  assert.equal(s.crawlers[0].startedAt, T);
  assert.equal(s.crawlers[0].speed, 120);
  assert.equal(s.crawlers[0].size, 8);
  assert.equal(s.crawlers[0].loops, 99);
  E.setCrawlers(s, [{ id: 'a', on: false }], T + 2000);
  assert.equal(s.crawlers[0].startedAt, 0);
  E.setCrawlers(s, [{ id: 'a', on: true }], T + 3000);
  assert.equal(s.crawlers[0].startedAt, T + 3000);

  E.setCrawlers(s, [{}, { text: 'b' }, { id: 'c' + T.toString(36) }], T);
  const ids = s.crawlers.map((c) => c.id);
  assert.equal(new Set(ids).size, 3, ids.join());
  assert.ok(ids[0].startsWith('c' + T.toString(36)));
  E.setCrawlers(s, Array.from({ length: 25 }, (_, i) => ({ id: 'k' + i })), T);
  assert.equal(s.crawlers.length, 20);
  E.setCrawlers(s, 'nope', T);
  assert.deepEqual(s.crawlers, []);
});

test('setOvertime merges only the named fields', () => {
  const s = E.createState();
  E.setOvertime(s, { atZero: 'stop', bg: 'off', blink: false, moveAfterSec: 30 });
  E.setOvertime(s, { msg: 'Please wrap up' });
  assert.deepEqual(s.ot, { atZero: 'stop', bg: 'off', blink: false, msg: 'Please wrap up', moveAfterSec: 30 });
  E.setOvertime(s, { msg: '', moveAfterSec: 0 });
  assert.deepEqual(s.ot, { atZero: 'stop', bg: 'off', blink: false, msg: '', moveAfterSec: 0 });
  E.setOvertime(s, { bg: 'bogus', flash: false });
  assert.equal(s.ot.bg, 'steady');
  // An older stored rule keeps its steady look when another field changes.
  s.ot = { flash: false };
  E.setOvertime(s, { msg: 'm' });
  assert.deepEqual(s.ot, { atZero: 'count', bg: 'steady', blink: false, msg: 'm', moveAfterSec: 0 });
  E.setOvertime(s, 'junk');
  assert.equal(s.ot.msg, 'm');
});

test('item ids that name object members are ordinary ids', () => {
  const s = E.loadProgramme(null, { items: [item('constructor'), item('__proto__'), item('toString')] }, T);
  assert.equal(E.view(s, T).remainingMs, 0);
  E.start(s, T);
  E.next(s, T + 1000);
  E.next(s, T + 2000);
  assert.equal(s.records.constructor.actualEnd, T + 1000);
  assert.equal(Object.getPrototypeOf(s.records), Object.prototype);
  const copy = JSON.parse(JSON.stringify(s));
  assert.equal(copy.records.__proto__.actualStart, T + 1000);
  assert.equal(E.view(copy, T + 2500).elapsedMs, 500);
});

test('view: countdown with a pause, and the clock item', () => {
  const s = running(2);
  s.items[0].durationSec = 600;
  E.pause(s, T + 100_000);
  let v = E.view(s, T + 150_000);
  assert.equal(v.elapsedMs, 100_000);
  assert.equal(v.remainingMs, 500_000);
  E.resume(s, T + 160_000);
  v = E.view(s, T + 200_000);
  assert.equal(v.elapsedMs, 140_000);
  assert.equal(v.remainingMs, 460_000);
  assert.equal(v.allottedMs, 600_000);
  assert.ok(Math.abs(v.progress - 0.23333) < 1e-4);
  assert.equal(v.phase, 'ok');
  assert.equal(v.scheduleDelayMs, null);
  assert.ok(!('timeUp' in v));
  assert.equal(v.realRemainingMs, 460_000);

  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const c = E.loadProgramme(null, { items: [item('c', { timing: 'clock', plannedStart: at10, durationSec: 1800 })] }, at10 - 1);
  E.start(c, at10 + 2 * MIN);
  v = E.view(c, at10 + 20 * MIN);
  assert.equal(v.remainingMs, 600_000);
  assert.equal(v.allottedMs, 1_680_000);
  assert.equal(v.elapsedMs, 1_080_000);
  assert.ok(Math.abs(v.progress - 0.642857) < 1e-6);
  assert.equal(v.scheduleDelayMs, 120_000);
  E.pause(c, at10 + 20 * MIN);
  assert.equal(E.view(c, at10 + 25 * MIN).remainingMs, 300_000);
  E.resume(c, at10 + 25 * MIN);
  E.addTime(c, MIN);
  assert.equal(E.view(c, at10 + 25 * MIN).remainingMs, 360_000);
});

test('view: every field before, during and after the run', () => {
  const s = E.loadProgramme(null, { title: 'Show', items: [item('a', { plannedStart: T + MIN }), item('b')] }, T);
  let v = E.view(s, T);
  assert.deepEqual(Object.keys(v), ['status', 'paused', 'mode', 'hold', 'message', 'title', 'index', 'count', 'item', 'next',
    'remainingMs', 'elapsedMs', 'allottedMs', 'overtimeMs', 'progress', 'phase', 'scheduleDelayMs', 'projectedEnd', 'untilStartMs']);
  assert.equal(v.item, null);
  assert.equal(v.next.id, 'a');
  assert.equal(v.untilStartMs, MIN);
  assert.equal(E.view(s, T + 2 * MIN).untilStartMs, -MIN);
  E.start(s, T + 2 * MIN);
  v = E.view(s, T + 2 * MIN);
  assert.equal(v.item.id, 'a');
  assert.equal(v.next.id, 'b');
  assert.equal(v.untilStartMs, null);
  assert.equal(v.scheduleDelayMs, MIN);
  assert.equal(v.projectedEnd, T + 2 * MIN + 600_000);
  E.next(s, T + 3 * MIN);
  assert.equal(E.view(s, T + 3 * MIN).next, null);
  E.finish(s, T + 4 * MIN);
  v = E.view(s, T + 5 * MIN);
  assert.equal(v.item.id, 'b');
  assert.equal(v.status, 'finished');
  assert.equal(v.remainingMs, 0);
  assert.equal(v.projectedEnd, null);
  assert.equal(v.phase, 'ok');
  assert.ok(!('realRemainingMs' in v));
});

test('view: phase thresholds and the no-overtime rule', () => {
  const s = running(1);
  const dur = 300_000;
  const phases = [[30_000, 'danger'], [30_001, 'warn'], [120_000, 'warn'], [120_001, 'ok'], [0, 'danger'], [-1, 'over']];
  for (const [left, want] of phases) assert.equal(E.view(s, T + dur - left).phase, want, String(left));
  assert.equal(E.view(s, T + dur + 1).overtimeMs, 1);

  s.items[0].overtime = false;
  const v = E.view(s, T + dur + 5000);
  assert.equal(v.remainingMs, 0);
  assert.equal(v.overtimeMs, 0);
  assert.equal(v.realRemainingMs, -5000);
  assert.equal(v.timeUp, true);
  assert.equal(v.phase, 'danger');
  delete s.items[0].overtime;
  E.setOvertime(s, { atZero: 'stop' });
  assert.equal(E.view(s, T + dur + 5000).timeUp, true);
  s.items[0].overtime = true;
  assert.ok(!('timeUp' in E.view(s, T + dur + 5000)));
  assert.equal(E.allowsOvertime(null, s), false);
});

test('view: projected end and negative allotted time', () => {
  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const items = [
    item('live', { durationSec: 600 }),
    item('a', { durationSec: 600 }),
    item('b', { timing: 'clock', plannedStart: at10 + 10 * MIN, durationSec: 1200 }),
    item('c', { durationSec: 300 }),
  ];
  const s = E.loadProgramme(null, { items }, at10 - 10 * MIN);
  E.start(s, at10 - 5 * MIN);
  assert.equal(E.view(s, at10).projectedEnd, at10 + 35 * MIN);
  // In overtime the live item adds nothing.
  assert.equal(E.view(s, at10 + 20 * MIN).projectedEnd, at10 + 20 * MIN + 15 * MIN);
  E.addTime(s, -1_200_000);
  const v = E.view(s, at10);
  assert.equal(v.allottedMs, -600_000);
  assert.ok(v.progress <= 0);
});

test('tick: auto mode lands exactly on the zero moment', () => {
  const s = running(3);
  E.setMode(s, 'auto');
  assert.equal(E.tick(s, T + 299_999), false);
  assert.equal(E.tick(s, T + 300_150), true);
  assert.equal(s.records.i0.actualEnd, T + 300_000);
  assert.equal(s.records.i1.actualStart, T + 300_000);
  // After a gap each tick moves on one item, each at its own moment.
  assert.equal(E.tick(s, T + 1_000_000), true);
  assert.equal(s.records.i2.actualStart, T + 600_000);
  assert.equal(E.tick(s, T + 1_000_000), true);
  assert.equal(s.status, 'finished');
  assert.equal(s.finishedAt, T + 900_000);
  assert.equal(E.tick(s, T + 1_000_000), false);
});

test('tick: hold, pause and a clock item started after its end', () => {
  const s = running(2);
  E.setMode(s, 'auto');
  E.setOvertime(s, { msg: 'Wrap' });
  E.setHold(s, true);
  assert.equal(E.tick(s, T + 300_000), true);
  assert.equal(s.message, 'Wrap');
  assert.equal(s.currentIndex, 0);
  assert.equal(E.tick(s, T + 301_000), false);
  E.setHold(s, false);
  assert.equal(E.tick(s, T + 302_000), true);
  assert.equal(s.currentIndex, 1);
  assert.equal(s.message, '');
  // Auto without hold moves at zero before the message has a turn.
  assert.equal(E.tick(s, T + 602_000), true);
  assert.equal(s.message, '');

  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const p = E.loadProgramme(null, { items: [item('c', { timing: 'clock', plannedStart: at10, durationSec: 600 }), item('d')] }, at10 - MIN);
  E.setMode(p, 'auto');
  E.start(p, at10);
  E.pause(p, at10 + 5 * MIN);
  assert.equal(E.tick(p, at10 + 15 * MIN), false);
  assert.equal(p.currentIndex, 0);
  E.resume(p, at10 + 15 * MIN);
  assert.equal(E.tick(p, at10 + 15 * MIN), true);
  assert.equal(p.records.c.actualEnd, at10 + 10 * MIN);
  assert.equal(p.records.d.actualStart, at10 + 10 * MIN);

  const late = E.loadProgramme(null, { items: [item('c', { timing: 'clock', plannedStart: at10, durationSec: 60 }), item('d')] }, at10);
  E.setMode(late, 'auto');
  E.start(late, at10 + 5 * MIN);
  assert.equal(E.tick(late, at10 + 5 * MIN + 200), true);
  assert.equal(late.records.c.actualEnd, at10 + 5 * MIN);
  assert.equal(late.records.c.actualStart, at10 + 5 * MIN);
});

test('Auto taking over a live item: past zero it ends at the take-over, before zero at its zero', () => {
  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const clockProg = { items: [item('i0', { timing: 'clock', plannedStart: at10, durationSec: 300 }), item('i1')] };
  // [label, programme start, take-over at, how, pause [from, to] or null, expected end of i0]
  const cases = [
    ['manual, 35 s over', T, T + 335_000, 'mode', null, T + 335_000],
    ['hold released, 35 s over', T, T + 335_000, 'hold', null, T + 335_000],
    ['exactly at zero', T, T + 300_000, 'mode', null, T + 300_000],
    ['60 s left: moves at zero', T, T + 240_000, 'mode', null, T + 300_000],
    ['clock item past its end', at10, at10 + 320_000, 'mode', null, at10 + 320_000],
    ['during a pause: ends on resuming', T, T + 335_000, 'mode', [T + 320_000, T + 400_000], T + 400_000],
  ];
  for (const [label, t0, takeAt, how, pause, end] of cases) {
    const s = E.loadProgramme(null, t0 === T ? prog(2) : clockProg, t0 - 1000);
    E.start(s, t0);
    if (how === 'hold') { E.setMode(s, 'auto', t0); E.setHold(s, true, t0); }
    if (pause) E.pause(s, pause[0]);
    for (let t = t0; t < takeAt; t += 200) E.tick(s, t);
    if (how === 'hold') E.setHold(s, false, takeAt); else E.setMode(s, 'auto', takeAt);
    if (pause) {
      assert.equal(E.tick(s, pause[1] - 200), false, label + ': nothing moves while paused');
      E.resume(s, pause[1]);
    }
    for (let t = takeAt; t <= end + 200 && s.currentIndex === 0; t += 200) E.tick(s, t);
    assert.equal(s.currentIndex, 1, label);
    assert.equal(s.records.i0.actualEnd, end, label);
    assert.equal(s.records.i1.actualStart, end, label);
  }
  // Switching to Auto when already in Auto, or to manual, moves nothing.
  const s = running(2);
  E.setMode(s, 'auto', T);
  for (let t = T; t < T + 300_000; t += 200) E.tick(s, t);
  E.setMode(s, 'manual', T + 300_000);
  E.setMode(s, 'manual', T + 330_000);
  E.setHold(s, true, T + 330_000);
  assert.equal(s.currentIndex, 0);
  // Ending the programme from the last item keeps its overtime too.
  const last = running(1);
  E.setMode(last, 'auto', T + 320_000);
  assert.equal(last.status, 'finished');
  assert.equal(last.records.i0.actualEnd, T + 320_000);
});

test('tick: the overtime message comes once per run', () => {
  const s = running(2);
  E.setOvertime(s, { msg: 'Please wrap up' });
  assert.equal(E.tick(s, T + 299_999), false);
  assert.equal(E.tick(s, T + 300_000), true);
  assert.equal(s.message, 'Please wrap up');
  assert.equal(s.messageFlash, false);
  assert.equal(E.tick(s, T + 300_200), false);
  E.setMessage(s, '');
  assert.equal(E.tick(s, T + 300_400), false);
  assert.equal(s.message, '');

  const busy = running(2);
  E.setOvertime(busy, { msg: 'Please wrap up' });
  E.setMessage(busy, 'Operator', true);
  assert.equal(E.tick(busy, T + 300_000), true);
  assert.equal(busy.message, 'Operator');
  assert.equal(busy.messageFlash, true);
  E.setMessage(busy, '');
  assert.equal(E.tick(busy, T + 301_000), false);
  E.prev(busy, T + 302_000);
  assert.equal(E.tick(busy, T + 602_000), true);
  assert.equal(busy.message, 'Please wrap up');
});

test('tick: move after overtime', () => {
  const s = running(3);
  E.setOvertime(s, { moveAfterSec: 60 });
  assert.equal(E.tick(s, T + 359_999), false);
  assert.equal(E.tick(s, T + 361_000), true);
  assert.equal(s.records.i0.actualEnd, T + 360_000);
  assert.equal(s.records.i1.actualStart, T + 360_000);

  const stop = running(2);
  stop.items[0].overtime = false;
  E.setOvertime(stop, { moveAfterSec: 60 });
  assert.equal(E.tick(stop, T + 900_000), false);
  assert.equal(stop.currentIndex, 0);
  assert.equal(E.view(stop, T + 900_000).timeUp, true);

  // In auto mode a late tick moves at the overtime limit, not at zero.
  const auto = running(2);
  E.setMode(auto, 'auto');
  E.setOvertime(auto, { moveAfterSec: 10 });
  assert.equal(E.tick(auto, T + 400_000), true);
  assert.equal(auto.records.i0.actualEnd, T + 310_000);
  // Holding does not stop it either.
  const held = running(2);
  E.setMode(held, 'auto');
  E.setHold(held, true);
  E.setOvertime(held, { moveAfterSec: 10 });
  assert.equal(E.tick(held, T + 305_000), false);
  assert.equal(E.tick(held, T + 311_000), true);
  assert.equal(held.records.i1.actualStart, T + 310_000);
});

test('tick: automatic start at the planned start', () => {
  const at10 = new Date(2024, 0, 1, 10, 0).getTime();
  const p = { items: [item('a', { plannedStart: at10 })] };
  const s = E.loadProgramme(null, p, at10 - 10 * MIN);
  s.autoStartAtScheduled = true;
  assert.equal(E.tick(s, at10 - 1), false);
  assert.equal(E.tick(s, at10 + 150), true);
  assert.equal(s.status, 'running');
  assert.equal(s.startedAt, at10 + 150);
  assert.equal(s.records.a.actualStart, at10 + 150);

  const late = E.loadProgramme(null, p, at10 + 5 * MIN);
  late.autoStartAtScheduled = true;
  assert.equal(E.tick(late, at10 + 6 * MIN), false);
  assert.equal(late.status, 'ready');
  const exact = E.loadProgramme(null, p, at10);
  exact.autoStartAtScheduled = true;
  assert.equal(E.tick(exact, at10), false);
  const noReady = E.loadProgramme(null, p);
  noReady.autoStartAtScheduled = true;
  assert.equal(E.tick(noReady, at10), true);
  const off = E.loadProgramme(null, p, at10 - MIN);
  assert.equal(E.tick(off, at10), false);
  const finished = E.loadProgramme(null, prog(1), T);
  E.finish(finished, T);
  assert.equal(E.tick(finished, T + 1e9), false);
});

test('fmtClock', () => {
  const cases = [
    [0, '00:00'], [1, '00:01'], [1000, '00:01'], [1001, '00:02'], [59_999, '01:00'], [-1, '+00:00'], [-999, '+00:00'],
    [-1000, '+00:01'], [-61_000, '+01:01'], [3_599_001, '1:00:00'], [3_600_000, '1:00:00'], [3_600_001, '1:00:01'],
    [36_000_000, '10:00:00'], [-3_600_000, '+1:00:00'],
  ];
  for (const [ms, want] of cases) assert.equal(E.fmtClock(ms), want, String(ms));
  assert.equal(E.fmtClock(65_000, { pad: false }), '1:05');
  assert.equal(E.fmtClock(5000, { pad: false }), '0:05');
  assert.equal(E.fmtClock(5000, { pad: 0 }), '00:05');
  assert.equal(E.fmtClock(3_605_000, { pad: false }), '1:00:05');
});

test('fmtDuration', () => {
  const cases = [
    [[0], '0s'], [[499], '0s'], [[500], '1s'], [[303_000], '5m 03s'], [[3_600_000], '1h 00m'], [[3_959_000], '1h 05m'],
    [[90_000, true], '+1m 30s'], [[-90_000, true], '\u22121m 30s'], [[0, true], '0s'], [[-400, true], '\u22120s'],
    [[-90_000], '1m 30s'], [[null], '\u2014'], [[undefined, true], '\u2014'], [[59_500], '1m 00s'],
  ];
  for (const [args, want] of cases) assert.equal(E.fmtDuration(...args), want, JSON.stringify(args));
});

test('fmtTime follows the locale, in a pinned time zone', () => {
  const script = `const E = require(${JSON.stringify(path.resolve(__dirname, '../../ui-dist/lib/engine.js'))});
    console.log(JSON.stringify([E.fmtTime(Date.UTC(2024, 0, 1, 13, 5, 40)), E.fmtTime(Date.UTC(2024, 0, 1, 9, 7)), E.fmtTime(0), E.fmtTime(null), E.fmtTime()]));`;
  const run = (lang) => JSON.parse(execFileSync(process.execPath, ['-e', script], {
    env: { PATH: process.env.PATH, TZ: 'UTC', LANG: lang, LC_ALL: lang },
  }).toString());
  assert.deepEqual(run('en_GB.UTF-8'), ['13:05', '09:07', '\u2014', '\u2014', '\u2014']);
  const us = run('en_US.UTF-8');
  assert.match(us[0], /^01:05\s?PM$/);
  assert.match(us[1], /^09:07\s?AM$/);
});
