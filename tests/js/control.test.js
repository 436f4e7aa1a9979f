// Pure logic of the control desk: time forms, texts, key map, editor save.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const D = require('../../ui-dist/lib/desk.js');

test('readDuration reads minutes, m:ss, h:mm:ss and the parser forms', () => {
  const cases = [
    ['10', 600], ['5:30', 330], ['5.5', 330], ['5,5', 330], ['1:02:03', 3723], ['1h 15m', 4500],
    ['90s', 90], ['0', 0], ['  2:75 ', 195], ['1.5:30', 120], ['', null], ['   ', null], ['abc', null],
    ['5:3', 303], ['1:2:3', 3723], ['90', 5400], ['0:00', 0]
  ];
  for (const [text, want] of cases) assert.equal(D.readDuration(text), want, JSON.stringify(text));
});

test('writeDuration writes whole minutes or m:ss', () => {
  const cases = [[600, '10'], [330, '5:30'], [3600, '60'], [90, '1:30'], [5400, '90'], [null, '0'], [0, '0'], [65.6, '1:06'], [-5, '0']];
  for (const [sec, want] of cases) assert.equal(D.writeDuration(sec), want, String(sec));
  for (const s of [0, 59, 61, 330, 3723, 5400]) assert.equal(D.readDuration(D.writeDuration(s)), s);
});

test('local date-time fields round-trip and refuse what does not read', () => {
  const ms = new Date(2026, 10, 14, 9, 5, 42, 300).getTime();
  assert.equal(D.toLocalInput(ms), '2026-11-14T09:05');
  assert.equal(D.fromLocalInput('2026-11-14T09:05'), new Date(2026, 10, 14, 9, 5).getTime());
  for (const none of [null, undefined, 0]) assert.equal(D.toLocalInput(none), '');
  for (const bad of ['', '   ', 'soon', null]) assert.equal(D.fromLocalInput(bad), null);
});

test('starter row time moves up to the next quarter hour', () => {
  const at = (h, m, s) => new Date(2026, 0, 5, h, m, s || 0, 0).getTime();
  assert.equal(D.starterStart(at(10, 7)), at(10, 15));
  assert.equal(D.starterStart(at(10, 45, 30)), at(10, 45));
  assert.equal(D.starterStart(at(23, 50)), new Date(2026, 0, 6, 0, 0).getTime());
});

test('file names: stem rule and report base', () => {
  assert.equal(D.deskFileStem('Sunday Service: 9 AM'), 'sunday-service-9-am');
  assert.equal(D.deskFileStem('  '), 'programme');
  assert.equal(D.reportFileBase('Sunday Service \u2014 10:30'), 'sunday-service-1030-report');
  assert.equal(D.reportFileBase(''), 'programme-report');
  assert.equal(D.reportFileBase('\u65e5\u66dc\u793c\u62dd'), '-report');
});

test('close question names a running programme and the open screens', () => {
  const running = { status: 'running' }, ready = { status: 'ready' };
  const outs = n => Array.from({ length: n }, (_, i) => ({ id: 'o' + i, open: true })).concat([{ id: 'x', open: false }]);
  const cases = [
    [running, outs(2), 'Close Halvicor Zivoridor? The programme is running, 2 screens are showing, sharing and NDI stop.'],
    [ready, [], 'Close Halvicor Zivoridor? Sharing and NDI stop.'],
    [ready, outs(1), 'Close Halvicor Zivoridor? 1 screen is showing, sharing and NDI stop.'],
    [{ status: 'finished' }, outs(0), 'Close Halvicor Zivoridor? Sharing and NDI stop.'],
    [null, null, 'Close Halvicor Zivoridor? Sharing and NDI stop.']
  ];
  for (const [st, o, want] of cases) assert.equal(D.closeQuestion(st, o), want);
});

test('desk key map, its modifiers and when it stands down', () => {
  const base = { dialogShown: false, blocking: false, busy: false, typing: false, startDisabled: false, screen: 'live' };
  const key = (k, mods, ctx) => D.deskKey(Object.assign({ key: k }, mods || {}), Object.assign({}, base, ctx || {}));
  const act = (r) => r && r.kind === 'action' ? [r.name, r.arg] : r && r.kind;
  const cases = [
    [[' '], ['togglePause', undefined]],
    [[' ', null, { startDisabled: true }], 'none'],
    [['ArrowRight'], ['clickNext', undefined]], [['PageDown'], ['clickNext', undefined]],
    [['ArrowLeft'], ['clickPrev', undefined]], [['PageUp'], ['clickPrev', undefined]],
    [['+'], ['addTime', 60000]], [['='], ['addTime', 60000]], [['-'], ['addTime', -60000]], [['_'], ['addTime', -60000]],
    [['h'], ['setScreen', 'holding']], [['H', { shiftKey: true }], ['setScreen', 'holding']],
    [['h', null, { screen: 'holding' }], ['setScreen', 'live']],
    [['b', null, { screen: 'holding' }], ['setScreen', 'blank']],
    [['h', null, { screen: 'blank' }], ['setScreen', 'holding']],
    [['h', { ctrlKey: true }], ['setScreen', 'holding']],
    [['l'], 'list'], [['l', { ctrlKey: true }], null], [['L', { metaKey: true }], null],
    [['n', { ctrlKey: true }], 'new'], [['N', { metaKey: true }], 'new'],
    [['n', { ctrlKey: true, shiftKey: true }], null], [['n', { ctrlKey: true, altKey: true }], null],
    [['n', { ctrlKey: true }, { typing: true }], 'new'],
    [[' ', null, { typing: true }], null], [['h', null, { typing: true }], null],
    [['n', { ctrlKey: true }, { busy: true }], null], [[' ', null, { busy: true }], null],
    [['Escape', null, { dialogShown: true }], 'escape'],
    [['Escape', null, { dialogShown: true, blocking: true, busy: true }], null],
    [['Escape'], null], [['x'], null], [['Enter'], null]
  ];
  for (const [args, want] of cases) assert.deepEqual(act(key(...args)), want, JSON.stringify(args));
  assert.equal(key(' ').prevent, true);
  assert.equal(key('ArrowRight').prevent, true);
  assert.equal(key('n', { ctrlKey: true }).prevent, true);
});

test('typed amounts are noticed in h, m and s', () => {
  const cases = [[150000, 'Added 2m 30s to the live item'], [-150000, 'Took 2m 30s off the live item'],
    [5400000, 'Added 1h 30m to the live item'], [3605000, 'Added 1h 5s to the live item'], [-45000, 'Took 45s off the live item']];
  for (const [ms, want] of cases) assert.equal(D.addedText(ms), want);
});

test('run mark of a finished row: net run against the duration', () => {
  const it = { durationSec: 600 };
  const ran = (ms, extra) => D.runMark(it, { actualStart: 0, actualEnd: ms, pausedMs: 0, extraMs: extra || 0 });
  assert.deepEqual(ran(600900), { text: 'on time', cls: 'under' });
  assert.deepEqual(ran(601000), { text: '+00:01', cls: 'over' });
  assert.deepEqual(ran(599000), { text: '\u221200:01', cls: 'under' });
  assert.deepEqual(ran(725400), { text: '+02:05', cls: 'over' });
  // Time added or taken off never enters the mark: [ms run, ms added, mark, class]
  const cases = [
    [720000, 120000, '+02:00', 'over'],
    [480000, 120000, '\u221202:00', 'under'],
    [540000, -180000, '\u221201:00', 'under'],
    [420000, -300000, '\u221203:00', 'under'],
    [419000, -180000, '\u221203:01', 'under'],
    [421000, -180000, '\u221202:59', 'under'],
    [240000, -300000, '\u221206:00', 'under'],
    [660000, -180000, '+01:00', 'over']
  ];
  for (const [ms, extra, text, cls] of cases) assert.deepEqual(ran(ms, extra), { text, cls }, JSON.stringify({ ms, extra }));
  assert.deepEqual(D.runMark(it, { actualStart: 0, actualEnd: 660000, pausedMs: 60000 }), { text: 'on time', cls: 'under' });
  assert.deepEqual(D.runMark(it, { skipped: true, actualStart: null, actualEnd: null }), { text: 'skipped', cls: 'skip' });
  assert.equal(D.runMark(it, null), null);
  assert.equal(D.runMark(it, { actualStart: 5, actualEnd: null }), null);
});

test('schedule figure, clock size and card classes', () => {
  assert.deepEqual(D.showSchedule(null), { text: '\u2014', cls: '' });
  assert.deepEqual(D.showSchedule(59999), { text: 'On time', cls: 'good' });
  assert.deepEqual(D.showSchedule(125000), { text: '2m 05s behind', cls: 'bad' });
  assert.deepEqual(D.showSchedule(-600000), { text: '10m 00s ahead', cls: 'good' });
  assert.equal(D.clockFontSize(5, 1000, 2000), 150);
  assert.equal(D.clockFontSize(5, 200, 2000), Math.floor(192 / (0.62 * 5)));
  assert.equal(D.clockFontSize(2, 200, 2000), Math.floor(192 / (0.62 * 4)));
  assert.equal(D.clockFontSize(5, 80, 10), 24);
  const ot = { bg: 'flash', blink: true };
  assert.equal(D.cardClass({ paused: false }, { phase: 'ok' }, ot), 'clockcard phase-ok');
  assert.equal(D.cardClass({ paused: true }, { phase: 'over' }, { bg: 'steady', blink: false }), 'clockcard phase-over paused no-flash ot-bg-steady');
  assert.equal(D.cardClass({ paused: false }, { phase: 'danger' }, { bg: 'off', blink: true }), 'clockcard phase-danger');
});

test('run buttons follow the status', () => {
  const two = [{}, {}];
  assert.deepEqual(D.runButtons({ status: 'ready', items: two, paused: false }),
    { startLabel: 'Start', startGo: true, startEnabled: true, nextEnabled: true, prevEnabled: false, finishEnabled: false });
  assert.deepEqual(D.runButtons({ status: 'running', items: two, paused: false }),
    { startLabel: 'Pause', startGo: false, startEnabled: true, nextEnabled: true, prevEnabled: true, finishEnabled: true });
  assert.equal(D.runButtons({ status: 'running', items: two, paused: true }).startLabel, 'Resume');
  assert.deepEqual(D.runButtons({ status: 'finished', items: two, paused: false }),
    { startLabel: 'Finished', startGo: true, startEnabled: false, nextEnabled: false, prevEnabled: false, finishEnabled: false });
  assert.equal(D.runButtons({ status: 'ready', items: [], paused: false }).startEnabled, false);
  assert.equal(D.jumpQuestion('running', 'Talk'), 'Jump to "Talk" and start it now?');
  assert.equal(D.jumpQuestion('finished', 'Talk'), 'Re-open the programme and start "Talk" now?');
  assert.equal(D.jumpQuestion('ready', 'Talk'), 'Start the programme from "Talk"?');
});

test('editor save: rows become clean items; ids kept only for edited rows', () => {
  const rows = [
    { id: 'a1', title: ' Welcome ', durationSec: 0, plannedStart: 1000, timing: 'clock', header: { text: '  ', color: '#fff000' } },
    { id: '', title: '', durationSec: 0, plannedStart: null, timing: 'countdown' },
    { id: 'a1', title: '', durationSec: 300, plannedStart: null, timing: 'clock', overtime: false, looks: {}, look: 'x' },
    { id: 'zz', title: 'Other', durationSec: 60, plannedStart: 5, header: { text: ' Part 2 ', color: '#123456' } }
  ];
  const out = D.cleanItems(rows, { edit: true, knownIds: new Set(['a1']) });
  assert.equal(out.length, 3);
  assert.deepEqual(Object.keys(out[0]), ['id', 'title', 'description', 'speaker', 'plannedStart', 'durationSec', 'timing']);
  assert.deepEqual(out[0], { id: 'a1', title: 'Welcome', description: '', speaker: '', plannedStart: 1000, durationSec: 1, timing: 'clock' });
  assert.match(out[1].id, /^i[0-9a-z]{7}$/); // a repeated id gets a new one
  assert.equal(out[1].title, 'Item 2');
  assert.equal(out[1].timing, 'countdown');
  assert.equal(out[1].overtime, false);
  assert.equal(out[1].look, 'x');
  assert.equal('looks' in out[1], false);
  assert.notEqual(out[2].id, 'zz');
  assert.deepEqual(out[2].header, { text: 'Part 2', color: '#123456' });
  const fresh = D.cleanItems([{ id: 'a1', title: 'T', durationSec: 60 }], { edit: false, knownIds: new Set(['a1']) });
  assert.notEqual(fresh[0].id, 'a1');
});

test('the editor\'s save and the programme file reader keep and refuse each field alike', () => {
  const P = require('../../ui-dist/lib/parser.js');
  const LEFT_OUT = undefined;
  // [field, what the row or file element has, what the item gets]
  const cases = [
    ['title', '  Talk  ', 'Talk'],
    ['description', 7, '7'],
    ['plannedStart', 0, null],
    ['durationSec', 0.4, 1],
    ['durationSec', 90.6, 91],
    ['timing', 'clock', 'countdown'], // no planned start
    ['overtime', false, false],
    ['overtime', 'no', LEFT_OUT],
    ['look', 5, LEFT_OUT],
    ['look', 'p:conf', 'p:conf'],
    ['looks', { a: 'p:x', b: 3, c: '' }, { a: 'p:x' }],
    ['looks', { b: 3 }, LEFT_OUT],
    ['looks', ['p:x'], LEFT_OUT],
    ['header', { text: ' Part 2 ', color: 'red' }, { text: 'Part 2', color: '#dc2626' }],
    ['header', { text: 'Part 2', color: 'nonsense' }, { text: 'Part 2', color: P.HEADER_COLORS[0] }],
    ['header', { text: '   ', color: '#123456' }, LEFT_OUT]
  ];
  for (const [field, given, want] of cases) {
    const row = { title: 'T', durationSec: 60, [field]: given };
    const edited = D.cleanItems([row], { edit: false })[0];
    const read = P.parseJSON(JSON.stringify({ items: [row] }), {}).items[0];
    for (const [how, it] of [['editor', edited], ['file', read]]) {
      assert.deepEqual(it[field], want, `${how}: ${field} ${JSON.stringify(given)}`);
      assert.equal(field in it, want !== LEFT_OUT, `${how}: ${field} ${JSON.stringify(given)} present`);
    }
  }
});

test('item settings cascade re-times only the items after the edited one', () => {
  const m = 60000;
  const list = [
    { id: 'a', plannedStart: 0, durationSec: 600, timing: 'countdown' },
    { id: 'b', plannedStart: 30 * m, durationSec: 600, timing: 'countdown' }, // a planned gap before the edited item
    { id: 'c', plannedStart: 45 * m, durationSec: 300, timing: 'countdown' },
    { id: 'd', plannedStart: 99 * m, durationSec: 300, timing: 'countdown' }
  ];
  D.cascadeAfter(list, 1);
  assert.deepEqual(list.map(x => x.plannedStart / m), [0, 30, 40, 45]);
  D.cascadeAfter(list, 3); // the last item: nothing after it
  assert.deepEqual(list.map(x => x.plannedStart / m), [0, 30, 40, 45]);
});

test('template rows and CSV text', () => {
  const rows = D.templateRows(new Date(2026, 11, 31, 12).getTime());
  assert.equal(rows.length, 7);
  assert.equal(rows[1][0], '2027-01-01');
  assert.equal(rows[4][4], 'Clock');
  const csv = D.templateCsv([['a', 'b,c', 'say "hi"', 5], ['line\nfeed', '', 3.5]]);
  assert.equal(csv, '\ufeffa,"b,c","say ""hi""",5\r\n"line\nfeed",,3.5');
  assert.ok(D.templateCsv(rows).startsWith('\ufeffDate,Time,Title,Duration,Timer,Speaker,Description\r\n'));
});
