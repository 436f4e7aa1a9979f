// The window bridge in the real application: a commit is saved, sent as "qv-sync" and
// published to the real sharing server; a phone's action comes back through the server's
// relay; a restart restores the running programme with its records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, waitForValue, freePort } from './lib/app.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 60 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };

// The desk page loads the bridge itself; until it does, the scripts are added in its load order.
async function deskWithBridge(app) {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  const r = await app.execAsync(`const done = arguments[0];
    if (typeof api !== 'undefined') { done('ok'); return; }
    const files = ['js/shell/store.js', 'lib/text.js', 'lib/engine.js', 'lib/render.js', 'lib/activity.js', 'js/shell/bridge.js'];
    (async () => {
      for (const f of files) {
        await new Promise((res, rej) => { const s = document.createElement('script'); s.src = f; s.onload = res;
          s.onerror = () => rej('could not load ' + f); document.head.appendChild(s); });
      }
    })().then(() => done(typeof api === 'object' ? 'ok' : 'no api'), (e) => done(String(e)));`);
  assert.equal(r, 'ok');
}

const pageState = (app) => app.execAsync(`const done = arguments[0]; api.getState().then((s) => done(s.state));`);

test('commit, qv-sync, publish to the sharing server, a phone action, and a restart', async () => {
  const home = makeHome();
  const app = await new App(home).start();
  const port = await freePort();
  try {
    await deskWithBridge(app);
    await app.exec(`window.seen = []; HostApi.event.listen('qv-sync', (e) => seen.push(e.payload));`);
    await app.execAsync(`const done = arguments[1];
      api.action('load', arguments[0]).then(() => api.action('next')).then(() => done(true));`, PROGRAMME);

    const sync = await waitFor(() => app.exec(`return seen.filter((m) => m.type === 'state' && m.state.status === 'running')[0] || null`),
      { what: 'state message' });
    assert.equal(sync.state.title, 'Gala');
    assert.match(sync.from, /^[0-9a-z]+$/);
    assert.notEqual(sync.from, 'web');
    const saved = await app.exec(`return JSON.parse(localStorage.getItem('tallowmere-state'))`);
    assert.equal(saved.status, 'running');

    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op-secret', viewPassword: 'vp-secret' });
    assert.equal(started.ok, true, JSON.stringify(started));
    const base = `http://127.0.0.1:${port}`;
    const login = await (await fetch(base + '/api/login', { method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ password: 'op-secret' }) })).json();
    assert.ok(login.token, JSON.stringify(login));
    const snapshot = async () => {
      const text = await (await fetch(`${base}/api/snapshot?token=${encodeURIComponent(login.token)}`)).text();
      return JSON.parse(text).snap;
    };
    // the snapshot was published at start and after the actions, in its key order
    const snap = await waitFor(async () => { const s = await snapshot(); return s && s.state.status === 'running' ? s : null; },
      { what: 'published snapshot' });
    assert.deepEqual(Object.keys(snap), ['state', 'outputs', 'share', 'mediaVer', 'libVer', 'chatVer', 'tlVer', 'actVer']);
    assert.deepEqual(snap.outputs.map((o) => o.id), ['stage']);
    const blob = async (key) => (await fetch(`${base}/api/blob/${key}?token=${encodeURIComponent(login.token)}`)).json();
    // the log is a blob of its own: a publish already under way when the programme started can
    // carry the running state beside the log of a moment before; the next publish brings the log
    await waitForValue(async () => (await blob('activity')).map((e) => e.text),
      ['Programme loaded: \u201CGala\u201D (2 items)', 'Programme started', 'Now live: \u201CWelcome\u201D'], { what: 'the published activity log' });

    // a phone's actions: relayed by the server with from "web", logged as the phone's, bounded
    const act = (name, arg) => fetch(base + '/api/action', { method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer ' + login.token }, body: JSON.stringify({ name, arg }) });
    assert.equal((await act('addTime', 60000)).status, 204);
    assert.equal((await act('setMessage', { text: 'm'.repeat(300), flash: false })).status, 204);
    const after = await waitFor(async () => { const s = await snapshot(); return s.state.message ? s : null; }, { what: 'phone message' });
    assert.equal(after.state.message.length, 140);
    assert.equal(after.state.records.a.extraMs, 60000);
    assert.ok(after.actVer > snap.actVer);
    await waitForValue(async () => (await blob('activity')).slice(-2).map((e) => [e.text, e.who]),
      [['Added 1:00 to \u201CWelcome\u201D', 'Phone remote'], ['Message sent to the stage', 'Phone remote']], { what: 'the phone\'s actions in the activity log' });

    await app.quit();
  } finally {
    await app.stop();
  }

  const again = await new App(home).start();
  try {
    await deskWithBridge(again);
    const s = await pageState(again);
    assert.equal(s.status, 'running');
    assert.equal(s.title, 'Gala');
    assert.equal(s.currentIndex, 0);
    assert.equal(s.records.a.extraMs, 60000);
    assert.equal(s.records.a.runs, 1);
    const log = await again.exec(`return JSON.parse(localStorage.getItem('zq-activity')).length`);
    assert.equal(log, 5);
  } finally {
    await again.stop();
  }
});
