// The window bridge and action dispatcher under node: the real engine, activity log,
// renderer and profile store, with stand-ins for storage, timers and HostApi only.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Bridge = require('../../ui-dist/js/shell/bridge.js');
const TimerEngine = require('../../ui-dist/lib/engine.js');
const OutputRender = require('../../ui-dist/lib/render.js');
const { fakeStorage, fakeClock, fakeHost, settle } = require('../fixtures/bridge/fakes.js');

const PROGRAMME = {
  title: 'Gala',
  items: [
    { id: 'a', title: 'Welcome', durationSec: 60 },
    { id: 'b', title: 'Keynote', durationSec: 600 },
  ],
};

function page({ path: pathname = '/index.html', stored = {}, host = true, extra = {}, fail } = {}) {
  const log = [];
  const clock = fakeClock();
  const storage = fakeStorage(stored);
  const set = storage.setItem;
  storage.setItem = (k, v) => { log.push(['save', k]); set(k, v); };
  const HostApi = host ? fakeHost(log, { fail }) : undefined;
  const root = {
    HostApi, localStorage: storage,
    location: { pathname }, Date: { now: clock.now },
    setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval, clearInterval: clock.clearInterval,
    ...extra,
  };
  const api = Bridge.create(root);
  const t0 = clock.now();
  return { api, log, clock, storage, host: HostApi, root, t0 };
}

// The page drawing (lib/renderpage.js) gives the renderer setMedia; node's has none, so a test
// lends the renderer the bridge loads one until the test ends.
function lendSetMedia(t, fn) {
  OutputRender.setMedia = fn;
  t.after(() => { delete OutputRender.setMedia; });
}

const stateOf = (p) => JSON.parse(p.storage.getItem('tallowmere-state'));
const activityOf = (p) => JSON.parse(p.storage.getItem('zq-activity') || '[]');
const emitted = (p) => p.log.filter((e) => e[0] === 'emit').map((e) => e[2]);
const invoked = (p) => p.log.filter((e) => e[0] === 'invoke');

test('the vocabulary: 33 actions, the 22 of phones among them and the same as the server accepts', () => {
  assert.equal(Bridge.ACTIONS.length, 33);
  assert.equal(new Set(Bridge.ACTIONS).size, 33);
  assert.equal(Bridge.PHONE_ACTIONS.length, 22);
  for (const n of Bridge.PHONE_ACTIONS) assert.ok(Bridge.ACTIONS.includes(n), n);
  const routes = fs.readFileSync(path.join(__dirname, '../../src/web/routes.cpp'), 'utf8');
  const block = routes.match(/kWebActions = \{([^}]*)\}/)[1];
  const server = [...block.matchAll(/"([A-Za-z]+)"/g)].map((m) => m[1]);
  assert.deepEqual([...server].sort(), [...Bridge.PHONE_ACTIONS].sort());
});

test('argument checks and the safe forms for actions relayed from phones', () => {
  const long = 'x'.repeat(200);
  const DROP = Symbol('drop');
  // [name, arg, from phone, expected argument or DROP]
  const cases = [
    ['noSuchAction', null, false, DROP],
    ['noSuchAction', null, true, DROP],
    ['goTo', 2, false, 2],
    ['goTo', '2', false, DROP],
    ['goTo', 1.5, true, DROP],
    ['goTo', null, false, DROP],
    ['goTo', Infinity, false, DROP],
    ['addTime', -30000, true, -30000],
    ['addTime', '30000', false, DROP],
    ['addTime', NaN, false, DROP],
    // names only the app's own windows send
    ['load', PROGRAMME, false, PROGRAMME],
    ['load', PROGRAMME, true, DROP],
    ['setOption', { key: 'title', value: 'x' }, true, DROP],
    ['reset', null, true, DROP],
    // stage messages: cut to the message fields' limit from phones, whole from the desk
    ['setMessage', long, true, 'x'.repeat(140)],
    ['setMessage', { text: long, flash: true }, true, { text: 'x'.repeat(140), flash: true }],
    ['setMessage', null, true, ''],
    ['setMessage', long, false, long],
    // look and screen ids
    ['setMainLook', 'p:speaker', true, 'p:speaker'],
    ['setMainLook', 'd:des_1.a-b:c', true, 'd:des_1.a-b:c'],
    ['setMainLook', 'x:speaker', true, DROP],
    ['setMainLook', 'p:<img src=x>', true, DROP],
    ['setMainLook', 'p:' + 'a'.repeat(65), true, DROP],
    ['setMainLook', { id: 'p:speaker' }, true, DROP],
    ['setMainScreen', 'stage', true, 'stage'],
    ['setMainScreen', 'oab12cd', true, 'oab12cd'],
    ['setMainScreen', '../main', true, DROP],
    ['setMainScreen', '', true, DROP],
    ['setMainScreen', 7, true, DROP],
    // phones only take pages off
    ['setSlide', null, true, null],
    ['setSlide', { noteId: 'n', pages: [{}], index: 0 }, true, DROP],
    ['setSlide', { noteId: 'n', pages: [{}], index: 0 }, false, { noteId: 'n', pages: [{}], index: 0 }],
    ['liveNote', { noteId: 'n1', index: 2 }, true, { noteId: 'n1', index: 2 }],
  ];
  for (const [name, arg, web, want] of cases) {
    const got = Bridge.checkAction(name, arg, web);
    const label = `${name}(${JSON.stringify(arg)}) from ${web ? 'phone' : 'desk'}`;
    if (want === DROP) assert.equal(got.ok, false, label);
    else { assert.equal(got.ok, true, label); assert.deepEqual(got.arg, want, label); }
  }
});

test('start-up: foreign stored state and empty outputs give a new programme and the Stage screen', () => {
  const p = page({ stored: {
    'tallowmere-state': JSON.stringify({ version: 2, title: 'Old', status: 'running' }),
    'tallowmere-outputs': '[]',
  } });
  return p.api.getState().then((s) => {
    assert.equal(s.state.title, 'Untitled programme');
    assert.equal(s.state.readyAt, p.t0, 'a ready programme notes when it became ready');
    assert.deepEqual(s.outputs.map((o) => [o.id, o.name, o.main]), [['stage', 'Stage', true]]);
    assert.deepEqual(s.media, {});
    assert.equal(s.now, p.t0);
    assert.equal(emitted(p).length, 0, 'the owner sends nothing at start');
  });
});

test('a running programme with its records survives a reload', async () => {
  const first = page();
  await first.api.action('load', PROGRAMME);
  first.clock.advance(5000);
  await first.api.action('next');
  const saved = first.storage.getItem('tallowmere-state');
  const second = page({ stored: { 'tallowmere-state': saved, 'zq-activity': first.storage.getItem('zq-activity') } });
  const { state } = await second.api.getState();
  assert.equal(state.status, 'running');
  assert.equal(state.currentIndex, 0);
  assert.equal(state.records.a.actualStart, first.t0 + 5000);
  // the restored baseline yields no fresh "started" entries on the next change
  await second.api.action('setHold', true);
  assert.deepEqual(activityOf(second).map((e) => e.text).slice(-1), ['Holding screen on']);
});

test('commit runs in order: log, save, listeners, state message, then one publish 40 ms after the burst', async () => {
  const p = page();
  p.clock.advance(40);
  await settle();
  p.log.length = 0;
  p.api.onState(() => p.log.push(['listener']));
  await p.api.action('load', PROGRAMME);
  await p.api.action('next');
  const steps = p.log.map((e) => (e[0] === 'emit' ? 'emit:' + e[2].type : e[0] === 'save' ? 'save:' + e[1] : e[0] === 'invoke' ? e[1] : e[0]));
  assert.deepEqual(steps, [
    'save:zq-activity', 'save:tallowmere-state', 'listener', 'emit:state', // load: its own entry; no run yet
    // next starts the run: its snapshot goes out at once, before the listeners redraw anything
    'save:zq-activity', 'save:tallowmere-state', 'web_publish', 'listener', 'emit:state',
  ]);
  const first = JSON.parse(invoked(p)[0][2].json);
  assert.equal(first.state.status, 'running');
  assert.equal(first.actVer, p.t0 + 1, 'the counters as published: the new activity is not out yet');
  const msg = emitted(p)[1];
  assert.equal(msg.type, 'state');
  assert.equal(msg.state.status, 'running');
  assert.ok(Array.isArray(msg.outputs));
  assert.equal('media' in msg, false, 'media rides along only when it changed');
  assert.match(msg.from, /^[0-9a-z]+$/);
  p.log.length = 0;
  p.clock.advance(39);
  await settle();
  assert.equal(invoked(p).length, 0);
  p.clock.advance(1);
  await settle();
  assert.deepEqual(invoked(p).map((e) => e[1] + (e[2].key ? ':' + e[2].key : '')), ['web_publish_blob:activity', 'web_publish']);
  const snap = JSON.parse(invoked(p)[1][2].json);
  assert.equal(snap.state.title, 'Gala');
  assert.deepEqual(activityOf(p).map((e) => [e.text, e.who]), [
    ['Programme loaded: \u201CGala\u201D (2 items)', 'Control desk'],
    ['Programme started', 'Control desk'],
    ['Now live: \u201CWelcome\u201D', 'Control desk'],
  ]);
});

test('the first publish sends every blob and a snapshot in its key order, counters from the load time', async () => {
  const p = page();
  p.api.publishes('share', () => ({ layouts: false, log: true, install: true }));
  p.api.publishes('library', () => ({ playlists: [] }));
  p.api.publishes('chat', () => [{ who: 'A', text: 'hi' }]);
  p.clock.advance(40);
  await settle();
  const calls = invoked(p);
  assert.deepEqual(calls.map((e) => e[2].key || e[1]), ['media', 'library', 'chat', 'timeline', 'activity', 'web_publish']);
  assert.deepEqual(calls.slice(0, 5).map((e) => e[2].json), ['{}', '{"playlists":[]}', '[{"who":"A","text":"hi"}]', 'null', '[]']);
  const snap = JSON.parse(calls[5][2].json);
  assert.deepEqual(Object.keys(snap), ['state', 'outputs', 'share', 'mediaVer', 'libVer', 'chatVer', 'tlVer', 'actVer']);
  assert.deepEqual(snap.share, { layouts: false, log: true, install: true });
  assert.equal(snap.mediaVer, p.t0);
  for (const k of ['libVer', 'chatVer', 'tlVer', 'actVer']) assert.equal(snap[k], p.t0 + 1, k);
  // an unchanged publish sends the snapshot alone, with the same counters
  p.log.length = 0;
  p.api.publishWeb();
  p.clock.advance(40);
  await settle();
  assert.deepEqual(invoked(p).map((e) => e[1]), ['web_publish']);
  const again = JSON.parse(invoked(p)[0][2].json);
  assert.equal(again.share.log, true);
  assert.equal(again.libVer, p.t0 + 1);
});

test('two setMedia calls within 40 ms publish one media blob and one snapshot with the second version', async (t) => {
  const seen = [];
  lendSetMedia(t, (m) => seen.push(m));
  const p = page();
  p.clock.advance(40);
  await settle();
  p.log.length = 0;
  p.api.setMedia({ img1: 'a.png' });
  p.clock.advance(20);
  // the loopback listener's addresses carry its key: the app's windows get them, phones never
  p.host.mediaBase = 'http://127.0.0.1:4100/' + 'c'.repeat(32) + '/';
  p.api.setMedia({ img1: 'a.png', 'v:v1': 'zqmedia://localhost/v1.mp4', 'v:v2': p.host.mediaBase + 'v2.mp4' });
  assert.equal(seen.length, 2, 'the renderer gets every map');
  const states = emitted(p);
  assert.deepEqual(states.map((m) => Object.keys(m.media)), [['img1'], ['img1', 'v:v1', 'v:v2']]);
  p.clock.advance(40);
  await settle();
  const calls = invoked(p);
  assert.deepEqual(calls.map((e) => e[2].key || e[1]), ['media', 'web_publish']);
  assert.deepEqual(JSON.parse(calls[0][2].json), { img1: 'a.png', 'v:v1': 'zqmedia://localhost/v1.mp4' });
  assert.equal(JSON.parse(calls[1][2].json).mediaVer, p.t0 + 2);
});

test('a failed blob ends that publish and is sent again by the next one', async () => {
  let failures = 1;
  const p = page({ fail: (name, args) => (name === 'web_publish_blob' && args.key === 'chat' && failures-- > 0 ? 'busy' : null) });
  p.clock.advance(40);
  await settle();
  assert.deepEqual(invoked(p).map((e) => e[2].key || e[1]), ['media', 'library', 'chat']);
  p.log.length = 0;
  p.api.publishWeb();
  p.clock.advance(40);
  await settle();
  assert.deepEqual(invoked(p).map((e) => e[2].key || e[1]), ['chat', 'timeline', 'activity', 'web_publish']);
  const snap = JSON.parse(invoked(p)[3][2].json);
  assert.equal(snap.chatVer, p.t0 + 1, 'counted once, when it went through');
});

test('who acted: desk and output windows "Control desk", phones "Phone remote", ticks "Automatic"', async () => {
  const p = page();
  await p.api.action('load', PROGRAMME);
  await p.api.action('next');
  await p.api.action('addTime', 30000);
  p.host.deliver('qv-sync', { type: 'action', name: 'addTime', arg: 30000, from: 'web' });
  p.host.deliver('qv-sync', { type: 'action', name: 'togglePause', arg: null, from: 'out1win' });
  p.host.deliver('qv-sync', { type: 'action', name: 'togglePause', arg: null, from: 'web' });
  await p.api.action('setMode', 'auto');
  p.clock.advance(121000); // the first item's minute and both additions run out
  const tail = activityOf(p).slice(3).map((e) => [e.text, e.who]);
  assert.deepEqual(tail, [
    ['Added 0:30 to \u201CWelcome\u201D', 'Control desk'],
    ['Added 0:30 to \u201CWelcome\u201D', 'Phone remote'],
    ['Paused \u201CWelcome\u201D', 'Control desk'],
    ['Resumed \u201CWelcome\u201D', 'Phone remote'],
    ['Now live: \u201CKeynote\u201D', 'Automatic'],
  ]);
  // the log entries logActivity adds: their own who, else the given one, else the desk
  p.api.logActivity([{ kind: 'note', icon: '*', text: 'Doors open' }, { kind: 'note', icon: '*', text: 'By A', who: 'Ann' }]);
  p.api.logActivity([{ kind: 'note', icon: '*', text: 'Crew' }], 'Stage manager');
  assert.deepEqual(activityOf(p).slice(-3).map((e) => e.who), ['Control desk', 'Ann', 'Stage manager']);
});

test('Auto chosen while an item is in overtime ends it at that moment, through the action', async () => {
  for (const name of ['setMode', 'setHold']) {
    const p = page();
    await p.api.action('load', PROGRAMME);
    await p.api.action('next');
    if (name === 'setHold') { await p.api.action('setMode', 'auto'); await p.api.action('setHold', true); }
    p.clock.advance(95000); // 35 s past the first item's zero
    await p.api.action(name, name === 'setMode' ? 'auto' : false);
    const s = stateOf(p);
    assert.equal(s.currentIndex, 1, name);
    assert.equal(s.records.a.actualEnd, p.t0 + 95000, name);
    assert.equal(s.records.b.actualStart, p.t0 + 95000, name);
  }
});

test('dropped actions change, save, send and log nothing', async () => {
  const p = page();
  await p.api.action('load', PROGRAMME);
  await p.api.action('next');
  p.clock.advance(40);
  await settle();
  p.log.length = 0;
  const before = p.storage.getItem('tallowmere-state');
  await p.api.action('goTo', '1');
  await p.api.action('goTo', 1.5);
  await p.api.action('addTime', 'lots');
  await p.api.action('explode', {});
  p.host.deliver('qv-sync', { type: 'action', name: 'load', arg: PROGRAMME, from: 'web' });
  p.host.deliver('qv-sync', { type: 'action', name: 'setSlide', arg: { noteId: 'n', pages: [{}] }, from: 'web' });
  p.host.deliver('qv-sync', { type: 'action', name: 'setMainLook', arg: 'p:x y', from: 'web' });
  p.clock.advance(100);
  await settle();
  assert.deepEqual(p.log, []);
  assert.equal(p.storage.getItem('tallowmere-state'), before);
});

test('a phone message is cut to 140 characters; the desk keeps what it sends', async () => {
  const p = page();
  p.host.deliver('qv-sync', { type: 'action', name: 'setMessage', arg: { text: 'y'.repeat(300), flash: true }, from: 'web' });
  assert.equal(stateOf(p).message.length, 140);
  assert.equal(stateOf(p).messageFlash, true);
  await p.api.action('setMessage', 'z'.repeat(300));
  assert.equal(stateOf(p).message.length, 300);
  assert.deepEqual(activityOf(p).map((e) => e.who), ['Phone remote', 'Control desk']);
});

test('options of setOption', async () => {
  const p = page();
  const cases = [
    [{ key: 'holdingText', value: 'h'.repeat(200) }, (s) => s.holdingText === 'h'.repeat(140)],
    [{ key: 'holdingText', value: null }, (s) => s.holdingText === ''],
    [{ key: 'endScreen', value: 'look:d:my_design.v2-x' }, (s) => s.endScreen === 'look:d:my_design.v2-x'],
    [{ key: 'endScreen', value: 'look:p:speaker please' }, (s) => s.endScreen === ''],
    [{ key: 'endScreen', value: 'holding' }, (s) => s.endScreen === 'holding'],
    [{ key: 'endScreen', value: 'look:' }, (s) => s.endScreen === ''],
    [{ key: 'warnAtSec', value: 90 }, (s) => s.warnAtSec === 90],
    [{ key: 'title', value: 'Night' }, (s) => s.title === 'Night'],
  ];
  for (const [arg, ok] of cases) {
    await p.api.action('setOption', arg);
    assert.ok(ok(stateOf(p)), JSON.stringify(arg));
  }
  p.log.length = 0;
  await p.api.action('setOption', { key: 'colour', value: 'red' });
  assert.deepEqual(p.log.filter((e) => e[0] !== 'invoke').map((e) => e[0] + ':' + (e[1] === 'emit' ? '' : e[1])),
    ['save:tallowmere-state', 'emit:qv-sync'], 'an unknown key still saves and sends');
  p.clock.advance(10000);
  await p.api.action('setOption', { key: 'autoStartAtScheduled', value: true });
  assert.equal(stateOf(p).readyAt, p.t0 + 10000);
});

test('automatic start: a first start planned before the load is passed over, a later one starts by itself', async () => {
  const t0 = fakeClock().now();
  const state = (plannedStart) => {
    const s = TimerEngine.loadProgramme(null, { title: 'Show', items: [{ id: 'a', title: 'Open', durationSec: 60, plannedStart }] }, t0 - 60000);
    s.autoStartAtScheduled = true;
    return JSON.stringify(s);
  };
  const early = page({ stored: { 'tallowmere-state': state(t0 - 1000) } });
  early.clock.advance(1000);
  assert.equal((await early.api.getState()).state.status, 'ready');
  const later = page({ stored: { 'tallowmere-state': state(t0 + 1000) } });
  later.clock.advance(1200);
  const { state: s } = await later.api.getState();
  assert.equal(s.status, 'running');
  assert.deepEqual(activityOf(later).map((e) => e.who), ['Automatic', 'Automatic']);
});

test('messages for other scripts: chat, passes and timelines only from the server, to what registered', () => {
  const got = [];
  const p = page();
  p.api.receives('chat', (m) => got.push(['chat', m.text]));
  p.api.receives('passUsed', (m) => got.push(['pass', m.id, m.code]));
  p.api.receives('timeline', (m) => got.push(['cue', m.op, m.item]));
  p.host.deliver('qv-sync', { type: 'chat', who: 'A', text: 'hi', role: 'view', pass: null, from: 'web' });
  p.host.deliver('qv-sync', { type: 'chat', who: 'A', text: 'forged', role: 'control', pass: null, from: 'x1' });
  p.host.deliver('qv-sync', { type: 'passUsed', id: 'p1', code: '123456', from: 'web' });
  p.host.deliver('qv-sync', { type: 'passUsed', id: 'p1', code: '123456' });
  p.host.deliver('qv-sync', { type: 'timeline', op: 'save', item: 'a', tag: {}, from: 'web' });
  p.host.deliver('qv-sync', { type: 'state', state: { version: 1 }, from: 'x1' });
  p.host.deliver('qv-sync', null);
  assert.deepEqual(got, [['chat', 'hi'], ['pass', 'p1', '123456'], ['cue', 'save', 'a']]);
  // the protocol's own messages, the state's actions and the media map take no handler
  for (const [fn, name] of [['receives', 'action'], ['receives', 'hello'], ['handles', 'goTo'], ['publishes', 'media'], ['publishes', 'activity']]) {
    assert.throws(() => p.api[fn](name, () => {}), /nothing to register/, `${fn}(${name})`);
  }
  // without those scripts the same messages do nothing
  const bare = page();
  bare.host.deliver('qv-sync', { type: 'chat', who: 'A', text: 'hi', from: 'web' });
  bare.host.deliver('qv-sync', { type: 'action', name: 'liveNote', arg: { noteId: 'n', index: 0 }, from: 'web' });
  bare.host.deliver('qv-sync', { type: 'action', name: 'setMainLook', arg: 'p:speaker', from: 'web' });
  assert.equal(bare.log.length, 0);
});

test('liveNote, setMainLook and setMainScreen go to their scripts without a commit or an entry', async () => {
  const got = [];
  const p = page();
  p.api.handles('liveNote', (a) => got.push(['note', a.noteId, a.index]));
  p.api.handles('setMainLook', (l) => got.push(['look', l]));
  p.api.handles('setMainScreen', (id) => got.push(['main', id]));
  p.host.deliver('qv-sync', { type: 'action', name: 'liveNote', arg: { noteId: 'n1', index: 2 }, from: 'web' });
  await p.api.action('setMainLook', 'p:clock');
  p.host.deliver('qv-sync', { type: 'action', name: 'setMainScreen', arg: 'o12ab34', from: 'web' });
  assert.deepEqual(got, [['note', 'n1', 2], ['look', 'p:clock'], ['main', 'o12ab34']]);
  assert.equal(p.log.length, 0);
});

test('hello answers with the whole state and media; the own echo is ignored', async () => {
  const p = page();
  p.api.setMedia({ img: 'i.png' });
  const own = emitted(p)[0].from;
  p.log.length = 0;
  p.host.deliver('qv-sync', { type: 'hello', from: own });
  assert.equal(p.log.length, 0);
  p.host.deliver('qv-sync', { type: 'hello', from: 'display1' });
  const [msg] = emitted(p);
  assert.equal(msg.type, 'state');
  assert.deepEqual(msg.media, { img: 'i.png' });
  assert.equal(msg.from, own);
});

test('a follower says hello until the first state arrives, then takes state, outputs and media', async (t) => {
  const media = [];
  lendSetMedia(t, (m) => media.push(m));
  const p = page({ path: '/display.html' });
  assert.deepEqual(emitted(p).map((m) => m.type), ['hello']);
  p.clock.advance(1600);
  assert.equal(emitted(p).length, 4);
  const heard = [];
  p.api.onState((s) => heard.push(s));
  const owner = TimerEngine.createState({ title: 'From the desk' });
  p.host.deliver('qv-sync', { type: 'state', state: owner, outputs: [{ id: 'stage' }], media: { m: 'u' }, from: 'desk' });
  p.host.deliver('qv-sync', { type: 'state', state: { ...owner, title: 'Later' }, from: 'desk' });
  p.clock.advance(2000);
  assert.equal(emitted(p).length, 4, 'no hello after the first state');
  assert.deepEqual(heard.map((s) => [s.state.title, s.outputs.length, Object.keys(s.media)]),
    [['From the desk', 1, ['m']], ['Later', 1, ['m']]]);
  assert.deepEqual(media, [{ m: 'u' }]);
  // its actions go to the owner; a follower never publishes, stores or logs
  await p.api.action('togglePause');
  await p.api.action('goTo', 3);
  p.api.logActivity([{ kind: 'note', text: 'x' }]);
  p.api.publishWeb();
  p.clock.advance(100);
  await settle();
  const sent = emitted(p).slice(4);
  assert.deepEqual(sent.map(({ from, ...m }) => m), [{ type: 'action', name: 'togglePause' }, { type: 'action', name: 'goTo', arg: 3 }]);
  assert.equal(invoked(p).length, 0);
  assert.equal(p.storage.writes.length, 0);
});

test('window commands: arguments of open_output and save_file, and closed output windows', async () => {
  const p = page();
  await p.api.openOutput({ id: 'stage', name: 'Stage', screen: null, fill: true });
  await p.api.openOutput({ id: 'o1', name: 'Side', screen: { name: 'HDMI-1', x: 1920, y: 0 }, fill: 0 });
  await p.api.saveFile({ name: 'r\u00e9sum\u00e9 \u2014 run.csv', filterName: 'CSV', extensions: ['csv'], text: 'a,\u00e9' });
  const pdf = new Uint8Array([37, 80, 68, 70]).subarray(1);
  await p.api.saveFile({ name: 'r.pdf', filterName: 'PDF', extensions: ['pdf'], bytes: pdf });
  await p.api.saveFile({ name: 'n.bin', filterName: 'Data', extensions: ['bin'], bytes: [0, 255] });
  const calls = invoked(p).filter((e) => e[1] !== 'web_publish' && e[1] !== 'web_publish_blob');
  assert.deepEqual(calls.slice(0, 2).map((e) => [e[1], e[2]]), [
    ['open_output', { id: 'stage', title: 'Stage \u2014 Halvicor Zivoridor', monitorName: '', monitorX: 0, monitorY: 0, fill: true }],
    ['open_output', { id: 'o1', title: 'Side \u2014 Halvicor Zivoridor', monitorName: 'HDMI-1', monitorX: 1920, monitorY: 0, fill: false }],
  ]);
  // save_file goes as a raw body with its other arguments as ASCII JSON in a header
  const saves = calls.slice(2);
  assert.deepEqual(saves.map((e) => e[1]), ['save_file', 'save_file', 'save_file']);
  const header = saves[0][3].headers['x-args'];
  assert.match(header, /^[\x20-\x7e]+$/);
  assert.deepEqual(JSON.parse(header), { name: 'r\u00e9sum\u00e9 \u2014 run.csv', filterName: 'CSV', extensions: ['csv'] });
  assert.deepEqual([...saves[0][2]], [...Buffer.from('a,\u00e9', 'utf8')]);
  assert.equal(saves[1][2], pdf, 'typed arrays are sent as they are');
  assert.deepEqual(JSON.parse(saves[1][3].headers['x-args']), { name: 'r.pdf', filterName: 'PDF', extensions: ['pdf'] });
  assert.ok(saves[2][2] instanceof Uint8Array);
  assert.deepEqual([...saves[2][2]], [0, 255]);
  const closed = [];
  p.api.onOutputClosed((id) => closed.push(id));
  p.host.deliver('qv-output-closed', 'out-stage');
  p.host.deliver('qv-output-closed', 'main');
  assert.deepEqual(closed, ['stage']);
  assert.equal(p.api.isDesktop, true);
  assert.equal(typeof p.api.invoke, 'function');
  // outside the desktop host the command channel is still there and refuses every command alike
  const plain = page({ host: false }).api;
  assert.equal(plain.isDesktop, false);
  for (const name of ['web_status', 'midi_ports']) await assert.rejects(plain.invoke(name, {}), { message: 'no command channel' });
});

test('storage goes through the active profile\'s keys, and failing writes are ignored', async () => {
  const profile = { 'zq-profiles': JSON.stringify([{ id: 'p1', name: 'Hall' }]), 'zq-active-profile': 'p1' };
  const p = page({ stored: {
    ...profile, 'zq@p1:tallowmere-outputs': JSON.stringify([{ id: 'o9', name: 'Lobby' }]),
  } });
  assert.deepEqual(p.api.getOutputs().map((o) => o.id), ['o9']);
  await p.api.action('setHold', true);
  p.api.setOutputs([{ id: 'o9', name: 'Hall' }]);
  assert.deepEqual([...p.storage.map.keys()].filter((k) => !(k in profile)).sort(),
    ['zq@p1:tallowmere-outputs', 'zq@p1:tallowmere-state', 'zq@p1:zq-activity']);
  const full = page();
  full.storage.setItem = () => { throw new Error('QuotaExceededError'); };
  await full.api.action('setHold', true);
  assert.equal((await full.api.getState()).state.hold, true);
});

test('the desk asks the data folder whether it can keep changes at start and then every 3 s, no more often', async () => {
  const document = { body: null, createElement: () => ({}), getElementById: () => null };
  const p = page({ extra: { document } });
  const asks = () => invoked(p).filter((e) => e[1] === 'data_status').length;
  await settle();
  assert.equal(asks(), 1);
  p.clock.advance(2999);
  assert.equal(asks(), 1);
  p.clock.advance(1);
  assert.equal(asks(), 2);
  p.clock.advance(6000);
  assert.equal(asks(), 4);
  // an output window (no owner) never asks
  const out = page({ path: '/display.html', extra: { document } });
  out.clock.advance(10000);
  assert.equal(invoked(out).filter((e) => e[1] === 'data_status').length, 0);
});
