// The phone client's logic driven with stand-in timers, fetch, storage and event streams.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { createQV, stripCode, nextOffset } = require(path.join(__dirname, '../../ui-dist/web/client.js'));

// A world of virtual time: timers fire only when the test advances the clock.
function makeEnv({ hash = '', routes = {}, phoneTime = 1_000_000, storage = {} } = {}) {
  let now = phoneTime;
  let seq = 0;
  const timers = new Map();
  const requests = [];
  const streams = [];
  const store = { ...storage };
  const env = {
    phoneNow: () => now,
    setTimeout: (f, ms) => { const id = ++seq; timers.set(id, { f, at: now + ms }); return id; },
    clearTimeout: (id) => timers.delete(id),
    setInterval: (f, ms) => { const id = ++seq; timers.set(id, { f, at: now + ms, every: ms }); return id; },
    clearInterval: (id) => timers.delete(id),
    localStorage: {
      getItem: (k) => (k in store ? store[k] : null),
      setItem: (k, v) => { store[k] = String(v); },
      removeItem: (k) => { delete store[k]; },
    },
    location: { pathname: '/web/view.html', search: '?output=a', hash },
    history: { state: null, replaced: [], replaceState(s, t, url) { this.replaced.push(url); } },
    fetch: async (url, opts = {}) => {
      requests.push({ url, opts });
      const p = url.split('?')[0];
      const h = routes[p];
      if (!h) throw new TypeError('Failed to fetch');
      const r = await h(url, opts);
      return { status: r.status || 200, ok: (r.status || 200) < 300, text: async () => r.body };
    },
    EventSource: class {
      constructor(url) { this.url = url; this.listeners = {}; this.closed = false; streams.push(this); }
      addEventListener(n, f) { (this.listeners[n] = this.listeners[n] || []).push(f); }
      emit(n, data) { for (const f of this.listeners[n] || []) f({ data }); }
      fail() { this.onerror && this.onerror(); }
      close() { this.closed = true; }
    },
  };
  const flush = () => new Promise((r) => setImmediate(r));
  async function advance(ms) {
    const end = now + ms;
    for (;;) {
      let next = null;
      for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
      if (!next) break;
      const [id, t] = next;
      now = t.at;
      if (t.every) t.at += t.every; else timers.delete(id);
      t.f();
      await flush();
    }
    now = end;
    await flush();
  }
  return { env, requests, streams, store, advance, flush, setPhone: (t) => { now = t; }, get phone() { return now; } };
}

const json = (v, status = 200) => () => ({ status, body: JSON.stringify(v) });

test('clock offset follows the least delayed sample and takes jumps at once', () => {
  const cases = [
    // [offset before, sample minus phone time, offset after]
    [0, 3000, 3000], // 3 s behind: taken at the first sample
    [0, -3000, -50], // 3 s ahead: sinks 50 ms a sample
    [0, 8000, 8000], // 8 s off: taken at once
    [0, -8000, -8000],
    [3000, 2900, 2950], // a late sample only pulls it down by 50 ms
    [3000, 2980, 2980],
    [3000, 3100, 3100], // a sample less delayed raises it at once
  ];
  for (const [before, d, after] of cases) assert.equal(nextOffset(before, 1e6 + d, 1e6), after, `${before} + ${d}`);
  let off = 0;
  for (let i = 0; i < 60; i++) off = nextOffset(off, 1e6 - 3000, 1e6);
  assert.equal(off, -3000, 'reaches a clock 3 s ahead at the 60th sample');
});

test('link code is taken out of the fragment', () => {
  const table = [
    ['#code=123456', { code: '123456', hash: '' }],
    ['#code=123456&screen=2', { code: '123456', hash: '#screen=2' }],
    ['#a=1&code=654321', { code: '654321', hash: '#a=1&' }],
    ['#code=1234567', null], // not exactly six digits
    ['#xcode=123456', null],
    ['#code=12345', null],
    ['', null],
  ];
  for (const [hash, want] of table) assert.deepEqual(stripCode(hash), want, hash);
});

test('link-code login: token kept, address cleaned, failure reported once by info', async (t) => {
  await t.test('a good code logs in before the first info', async () => {
    const w = makeEnv({
      hash: '#code=123456&x=1',
      routes: {
        '/api/login': json({ token: 'tok-pass-abcdefghijkl', role: 'pass' }),
        '/api/info': (url, o) => ({ body: JSON.stringify({ role: o.headers.Authorization ? 'pass' : '', perms: ['view', 'remote'], now: 1_002_000 }) }),
      },
    });
    const QV = createQV(w.env);
    const info = await QV.info();
    assert.deepEqual(w.env.history.replaced, ['/web/view.html?output=a#x=1']);
    assert.equal(JSON.parse(w.requests[0].opts.body).password, '123456');
    assert.equal(w.requests[1].opts.headers.Authorization, 'Bearer tok-pass-abcdefghijkl');
    assert.equal(w.store['qv-web-token'], 'tok-pass-abcdefghijkl');
    assert.equal(info.role, 'pass');
    assert.ok(info.can('remote') && !info.can('crew'));
    assert.equal(info.codeError, undefined);
    assert.equal(Math.round(QV.now() - w.phone), 2000, 'info now is a clock sample');
  });
  await t.test('a wrong code: codeError on the first info only', async () => {
    const w = makeEnv({
      hash: '#code=999999',
      routes: { '/api/login': () => ({ status: 401, body: 'Wrong password' }), '/api/info': json({ role: '', viewPassword: true, now: 1 }) },
    });
    const QV = createQV(w.env);
    assert.equal((await QV.info()).codeError, 'Wrong password');
    assert.equal((await QV.info()).codeError, undefined);
    assert.equal(QV.hasToken(), false);
  });
  await t.test('an empty refusal reads "That code did not work"', async () => {
    const w = makeEnv({ hash: '#code=999999', routes: { '/api/info': json({ now: 1 }) } }); // login unreachable
    w.env.fetch = ((f) => async (url, o) => (url === '/api/login' ? Promise.reject(new Error('')) : f(url, o)))(w.env.fetch);
    assert.equal((await createQV(w.env).info()).codeError, 'That code did not work');
  });
});

test('blobs are fetched once per version', async () => {
  let served = 0;
  const w = makeEnv({
    storage: { 'qv-web-token': 'abc def' },
    routes: { '/api/blob/activity': () => ({ body: JSON.stringify([{ n: ++served }]) }), '/api/blob/library': () => ({ status: 401, body: 'login required' }) },
  });
  const QV = createQV(w.env);
  assert.equal(await QV.blob('activity'), undefined, 'never fetched, no version: nothing and no request');
  assert.equal(w.requests.length, 0);
  assert.deepEqual(await QV.blob('activity', 5), [{ n: 1 }]);
  assert.deepEqual(await QV.blob('activity', 5), [{ n: 1 }]);
  assert.equal(w.requests.length, 1, 'the same version twice sends one request');
  assert.equal(w.requests[0].url, '/api/blob/activity?token=abc%20def');
  assert.deepEqual(await QV.blob('activity', 6), [{ n: 2 }]);
  assert.deepEqual(await QV.blob('activity'), [{ n: 2 }], 'no version: the cached value');
  assert.equal(w.requests.length, 2);
  await assert.rejects(QV.blob('library', 1), /could not load library/);
});

test('extras fill media and library, and forget both versions when one fails', async () => {
  let libOk = false;
  const w = makeEnv({
    routes: {
      '/api/blob/media': json({ img: 'u' }),
      '/api/blob/library': () => (libOk ? { body: '{"playlists":[]}' } : { status: 401, body: 'login required' }),
    },
  });
  const QV = createQV(w.env);
  const withMedia = { media: { old: 1 }, mediaVer: 3 };
  assert.equal(await QV.extras(withMedia, true), withMedia);
  assert.equal(w.requests.length, 0, 'a snapshot that carries media needs no fetch');
  const s1 = await QV.extras({ mediaVer: 1, libVer: 1 }, true);
  assert.deepEqual(s1.media, { img: 'u' });
  assert.equal(s1.library, undefined);
  libOk = true;
  const s2 = await QV.extras({ mediaVer: 1, libVer: 1 }, true);
  assert.deepEqual(s2.library, { playlists: [] });
  assert.equal(w.requests.filter((r) => r.url.startsWith('/api/blob/media')).length, 2, 'media fetched again after the failure');
});

test('actions and cue tags: bodies, bearer token, 401 forgets the token', async () => {
  const seen = [];
  let status = 204;
  const w = makeEnv({
    storage: { 'qv-web-token': 'tok' },
    routes: {
      '/api/action': (u, o) => { seen.push(o); return { status, body: status === 400 ? 'action not allowed' : status === 401 ? 'login required' : '' }; },
      '/api/timeline': () => ({ status: 500, body: '' }),
    },
  });
  const QV = createQV(w.env);
  const statuses = [];
  QV.connect(() => {}, (s) => statuses.push(s));
  await QV.action('next');
  await QV.action('addTime', 60000);
  assert.deepEqual(seen.map((o) => JSON.parse(o.body)), [{ name: 'next' }, { name: 'addTime', arg: 60000 }]);
  assert.equal(seen[0].opts, undefined);
  assert.equal(seen[0].headers.Authorization, 'Bearer tok');
  status = 400;
  await assert.rejects(QV.action('reset'), { message: 'action not allowed' });
  await assert.rejects(QV.timeline('add', 'i1', 't'), { message: 'Could not save' });
  status = 401;
  await assert.rejects(QV.action('next'), { message: 'Please log in again' });
  assert.equal(QV.hasToken(), false);
  assert.equal(w.store['qv-web-token'], undefined);
  assert.ok(statuses.includes('login'));
  status = 204;
  await QV.action('next');
  assert.equal(seen.at(-1).headers.Authorization, 'Bearer ', 'the header is sent also when empty');
});

test('live following: stream, fallback to polling, and back to the stream', async (t) => {
  const snap = (n) => ({ state: { n } });
  let pollStatus = 200;
  const w = makeEnv({
    routes: {
      '/api/snapshot': () => ({ status: pollStatus, body: pollStatus === 200 ? JSON.stringify({ now: 1, snap: snap('poll') }) : 'login required' }),
      '/api/info': json({ role: '', viewPassword: false, now: 1 }),
    },
  });
  const QV = createQV(w.env);
  const got = [];
  const statuses = [];
  QV.connect((s) => got.push(s.state.n), (s) => statuses.push(s));
  const polls = () => w.requests.filter((r) => r.url.startsWith('/api/snapshot')).length;

  await t.test('state and time events deliver snapshots and clock samples', async () => {
    const es = w.streams[0];
    es.emit('state', JSON.stringify({ now: w.phone + 7000, snap: snap(1) }));
    es.emit('state', JSON.stringify({ now: w.phone + 6000, snap: null }));
    assert.deepEqual(got, [1], 'a null snap is not handed on');
    assert.equal(statuses.at(-1), 'live');
    assert.equal(QV.now() - w.phone, 6950, 'a later sample pulls the offset down by 50 ms only');
    es.emit('time', String(w.phone + 7100));
    assert.equal(QV.now() - w.phone, 7100);
    // the server's time every 2 s keeps the stream
    for (let i = 0; i < 5; i++) { await w.advance(2000); es.emit('time', String(w.phone + 7100)); }
    assert.equal(polls(), 0, 'a stream that speaks is never replaced by polling');
    es.onopen();
    await w.advance(1500);
    assert.deepEqual(QV.link(), { stream: 'open', opened: 1, errors: 0, events: 8, lastEventAge: 1500,
      polling: false, polls: 0, pollErrors: 0, lastPollAge: -1, status: 'live' });
  });

  await t.test('an error reconnects after 2 s', async () => {
    w.streams[0].fail();
    await w.flush();
    assert.equal(statuses.at(-1), 'reconnecting');
    assert.equal(w.streams[0].closed, true);
    await w.advance(1900);
    assert.equal(w.streams.length, 1);
    await w.advance(200);
    assert.equal(w.streams.length, 2, 'a new stream after 2 s');
  });

  await t.test('4 s without any event falls back to polling every second', async () => {
    await w.advance(4000);
    assert.equal(w.streams[1].closed, true, 'the silent stream is closed');
    assert.ok(polls() >= 1);
    const before = polls();
    await w.advance(3000);
    assert.equal(polls() - before, 3);
    assert.equal(got.at(-1), 'poll');
    assert.deepEqual(QV.link(), { stream: 'none', opened: 1, errors: 1, events: 8, lastEventAge: 10600,
      polling: true, polls: polls(), pollErrors: 0, lastPollAge: 100, status: 'live' });
    QV.connect((s) => got.push(s.state.n));
    assert.equal(w.streams.length, 2, 'connect while polling stays polling');
  });

  await t.test('while polling the stream is tried again every 30 s; one that speaks ends polling', async () => {
    const n = w.streams.length;
    await w.advance(30000);
    assert.equal(w.streams.length, n + 1);
    w.streams.at(-1).fail(); // still refused: quietly back to polling
    await w.flush();
    assert.notEqual(statuses.at(-1), 'reconnecting');
    await w.advance(30000);
    assert.equal(w.streams.length, n + 2);
    const es = w.streams.at(-1);
    es.emit('state', JSON.stringify({ now: 1, snap: snap('back') }));
    const before = polls();
    await w.advance(5000);
    assert.equal(polls(), before, 'polling stopped');
    assert.equal(got.at(-1), 'back');
    assert.equal(es.closed, false);
  });

  await t.test('a 401 from the snapshot poll ends polling with "login"', async () => {
    w.streams.at(-1).fail();
    await w.flush();
    await w.advance(2000); // reconnect; this stream stays silent
    await w.advance(4000); // polling again
    pollStatus = 401;
    await w.advance(1000);
    assert.equal(statuses.at(-1), 'login');
    const before = polls();
    const streams = w.streams.length;
    await w.advance(40000);
    assert.equal(polls(), before);
    assert.equal(w.streams.length, streams, 'no stream retries after the 401');
  });
});

test('a lost server that never closes the connection: "reconnecting", polling, and back', async () => {
  let answer = true;
  const w = makeEnv({ routes: {
    // polls hang while the server is out of reach, as they do for a phone off the network
    '/api/snapshot': () => (answer ? { body: JSON.stringify({ now: 1, snap: { state: { n: 'poll' } } }) } : new Promise(() => {})),
  } });
  const QV = createQV(w.env);
  const statuses = [];
  QV.connect(() => {}, (s) => statuses.push(s));
  const es = w.streams[0];
  es.emit('state', JSON.stringify({ now: 1, snap: { state: { n: 1 } } }));
  await w.advance(2000);
  es.emit('time', '1');
  await w.advance(5900);
  assert.deepEqual(statuses, ['live'], 'still within the silence allowed');
  answer = false;
  await w.advance(200);
  assert.equal(statuses.at(-1), 'reconnecting', 'a silent stream');
  assert.equal(es.closed, true);
  const polls = () => w.requests.filter((r) => r.url.startsWith('/api/snapshot')).length;
  assert.ok(polls() >= 1, 'polling took over');
  statuses.length = 0;
  await w.advance(8000);
  assert.ok(statuses.length && statuses.every((s) => s === 'reconnecting'), `hanging polls: ${statuses}`);
  answer = true;
  await w.advance(1000);
  assert.equal(statuses.at(-1), 'live', 'the server is back');
});

test('a view password without a login stops reconnecting', async () => {
  const w = makeEnv({ routes: { '/api/info': json({ role: '', viewPassword: true, now: 1 }) } });
  const QV = createQV(w.env);
  const statuses = [];
  QV.connect(() => {}, (s) => statuses.push(s));
  w.streams[0].fail();
  await w.flush();
  await w.flush();
  assert.deepEqual(statuses, ['reconnecting', 'login']);
  await w.advance(3000);
  assert.equal(w.streams.length, 1, 'no reconnect');
});

test('storage that throws: still works, remembers nothing', async () => {
  const w = makeEnv({ routes: { '/api/login': json({ token: 'tk', role: 'control' }) } });
  const boom = () => { throw new Error('SecurityError'); };
  w.env.localStorage = { getItem: boom, setItem: boom, removeItem: boom };
  const QV = createQV(w.env);
  assert.equal(await QV.login('pw'), 'control');
  assert.equal(QV.hasToken(), true);
  QV.logout();
  assert.equal(QV.hasToken(), false);
});

// ---- chat --------------------------------------------------------------------------------
const ChatLib = require(path.join(__dirname, '../../ui-dist/lib/chat.js'));

function chatWorld(info, lists) {
  const alerts = [];
  let list = [];
  const w = makeEnv({ routes: { '/api/info': json(info), '/api/blob/chat': () => ({ body: JSON.stringify(list) }) } });
  w.env.ChatLib = { ...ChatLib, alert: (c, strong) => alerts.push([c, strong]) };
  const QV = createQV(w.env);
  let ver = 0;
  const load = async (next) => { list = next; QV.chat.refresh({ chatVer: ++ver }); await w.flush(); await w.flush(); };
  return { QV, w, alerts, load, lists };
}

test('chat: mine, display parts, and alerts only for fresh messages of others', async () => {
  const { QV, alerts, load } = chatWorld({ pass: 'ps1', name: 'Kofi', role: 'pass' });
  const m = (at, who, extra = {}) => ({ at, who, text: 'x', role: 'view', ...extra });
  // The first list loaded alerts for nothing, however many it holds.
  await load([m(1, 'Ann'), m(2, 'Bo')]);
  assert.deepEqual(alerts, []);
  assert.deepEqual(QV.chat.me(), { id: 'ps1', name: 'Kofi' });
  // Own messages (by pass or by name) are not fresh; a desk message named like me is not mine.
  await load([m(1, 'Ann'), m(2, 'Bo'), m(3, 'Someone', { pass: 'ps1' }), m(4, 'kofi')]);
  assert.deepEqual(alerts, []);
  await load([m(1, 'Ann'), m(5, 'Kofi', { role: 'desk', text: 'hi @kofi' })]);
  assert.deepEqual(alerts, [[ChatLib.colour('Kofi'), true]]);

  const me = QV.chat.me();
  const cases = [
    [m(1, 'Kofi', { role: 'desk' }), ' desk '],
    [m(1, 'x', { pass: 'ps1' }), 'me  '],
    [m(1, 'Ann', { text: '@Kofi look' }), '  chl-me'],
    [m(1, 'Ann', { to: 'ps1', toName: 'Kofi' }), '  chl-me'],
  ];
  for (const [msg, cls] of cases) assert.equal(QV.chat.msgHtml(msg, me, []).cls, cls, JSON.stringify(msg));
  const dm = QV.chat.msgHtml(m(1, '<i>A</i>', { to: 'px', toName: '<b>B</b>', text: '<img src=x>' }), me, []);
  assert.equal(dm.dm, '<span class="chl-dm">🔒 to <bdi>&lt;b&gt;B&lt;/b&gt;</bdi></span>');
  assert.equal(dm.text, '&lt;img src=x&gt;');
  // the sender isolated, so a name cannot turn round the time after it; a pass holder's chip
  assert.equal(dm.who, '<bdi>&lt;i&gt;A&lt;/i&gt;</bdi>');
  assert.equal(QV.chat.msgHtml(m(1, '\u202eKofi', { pass: 'ps9' }), me, []).who, '<bdi>\u202eKofi</bdi> <span class="chl-pass">crew pass</span>');
  assert.equal(QV.chat.msgHtml(m(1, 'Kofi', { role: 'desk' }), me, []).who, '\u{1F39B} <bdi>Kofi</bdi>');
  assert.equal(QV.chat.msgHtml(m(1, 'A', { to: 'desk' }), me, []).dm, '<span class="chl-dm">🔒 to the desk</span>');
});

test('chat: send reports the server text, and a blob that is not a list is empty', async () => {
  const w = makeEnv({ routes: { '/api/chat': () => ({ status: 400, body: 'empty message' }),
    '/api/info': json({}), '/api/blob/chat': json({ not: 'a list' }) } });
  const QV = createQV(w.env);
  await assert.rejects(QV.chat.send('A', ' '), /empty message/);
  const sent = w.requests.find((r) => r.url === '/api/chat');
  assert.deepEqual(JSON.parse(sent.opts.body), { name: 'A', text: ' ' });
  QV.chat.refresh({ chatVer: 1 });
  await w.flush(); await w.flush();
  assert.deepEqual(QV.chat.list(), []);
  assert.equal(QV.chat.name('  Sound desk '), 'Sound desk');
  assert.equal(w.store['qv-chat-name'], 'Sound desk');
});
