// What phones read of the real desk through its own server: department-only cues reach the
// passes holding the department (made in the People & access dialog) and no one else, in the
// timeline and in the activity log, and the media map carries no loopback key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, makeHome, waitFor, freePort, sleep } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }] };

test('department-only cues and the media key stay with those who may see them', async () => {
  const app = await new App(makeHome()).start();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const post = (path, body, token = '') => fetch(base + path, {
    method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token }, body: JSON.stringify(body),
  });
  const blob = async (key, token) => (await fetch(`${base}/api/blob/${key}?token=${encodeURIComponent(token)}`)).json();
  try {
    const desk = new Desk(app);
    await desk.ready();
    await waitFor(() => app.exec('return typeof Access === "object" && typeof Cues === "object"'), { what: 'desk scripts' });
    await app.exec('return Access.ready()');
    await app.execAsync('const done = arguments[1]; api.action("load", arguments[0]).then(() => done(true));', PROGRAMME);
    await waitFor(() => app.exec('return CuesShared.selected() && CuesShared.selected().id === "a"'), { what: 'programme in Cues' });
    const started = await app.invoke('web_start', { port, lan: false, controlPassword: 'op', viewPassword: 'vp' });
    assert.ok(started.ok, started.error);

    // two crew passes made in the dialog: Sam for the Sound crew, Lee for Projection
    await app.exec('document.getElementById("btnAccess").click()');
    await desk.until(() => desk.shown('#accessModal'), 'access dialog');
    const codes = {};
    for (const [name, dept] of [['Sam', 'sound'], ['Lee', 'projection']]) {
      await desk.type('#acName', name);
      await desk.click(`#accessModal [data-act="fdept"][data-v="${dept}"]`);
      await desk.click('#accessModal [data-act="create"]');
      await desk.until(async () => (await app.exec('return Access.chatPeople().length')) === Object.keys(codes).length + 1, 'pass ' + name);
      const state = await app.exec('return [...document.querySelectorAll(".ac-pass")].find((e) => e.querySelector("b").textContent === arguments[0]).querySelector(".ac-state").textContent', name);
      codes[name] = state.match(/^Code (\d{3}) (\d{3})/).slice(1).join('');
    }
    const login = async (password) => (await (await post('/api/login', { password })).json()).token;
    const sam = await login(codes.Sam), lee = await login(codes.Lee), viewer = await login('vp'), op = await login('op');
    assert.ok(sam && lee && viewer && op);

    // Sam adds a cue only the Sound crew sees, and a public one, from the crew phone
    const cue = async (tag) => {
      await sleep(400);  // under the shared limit of 3 posts a second
      assert.equal((await post('/api/timeline', { name: '', op: 'save', item: 'a', tag }, sam)).status, 204);
    };
    await cue({ id: 'm1', at: 30, title: 'Mic swap', dept: 'sound', internal: true });
    await cue({ id: 'w1', at: 60, title: 'Walk-in', dept: 'sound' });
    const mentions = (list, title) => (list || []).some((e) => e.text.includes(title));
    await waitFor(async () => mentions(await blob('activity', op), 'Walk-in') && mentions(await blob('activity', op), 'Mic swap'),
      { what: 'both cues in the published activity' });

    const ids = async (token) => ((await blob('timeline', token)).sheets.a || []).map((t) => t.id).sort();
    assert.deepEqual(await ids(op), ['m1', 'w1']);
    assert.deepEqual(await ids(sam), ['m1', 'w1'], 'the pass holding the department sees its cue');
    assert.deepEqual(await ids(lee), ['w1']);
    assert.deepEqual(await ids(viewer), ['w1']);

    for (const [who, token, sees] of [['op', op, true], ['Sam', sam, true], ['Lee', lee, false], ['viewer', viewer, false]]) {
      const list = await blob('activity', token);
      assert.equal(mentions(list, 'Mic swap'), sees, who);
      assert.ok(mentions(list, 'Walk-in'), who);
    }

    // media: the desk's windows play from the loopback listener, phones never get its address
    const mediaBase = await app.exec('return HostApi.mediaBase');
    const key = mediaBase.split('/').slice(-2)[0];
    assert.match(key, /^[0-9a-f]{32}$/);
    await app.exec('api.setMedia({ p1: "data:image/png;base64,iVBORw0KGgo=", "v:p1": HostApi.mediaBase + "clip.webm" })');
    const media = await waitFor(async () => { const m = await blob('media', viewer); return m && m.p1 ? m : null; }, { what: 'media blob' });
    assert.deepEqual(Object.keys(media), ['p1']);
    for (const token of [viewer, op]) assert.ok(!JSON.stringify(await blob('media', token)).includes(key));
  } finally {
    await app.stop();
  }
});
