// The sharing dialog in the real app: opened by mouse, sharing started with typed passwords,
// the shown link and password used over HTTP, going online with the stand-in tunnel tool in the
// data folder's "bin", the Hub panel in step 4, and a restart that starts sharing again by itself
// with the passwords and view key kept in the protected store and none of them in local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { App, BUILD, ROOT, makeHome, freePort, waitFor } from './lib/app.mjs';
import { Desk } from './lib/desk.mjs';
import { HubStandIn } from './lib/hubstandin.mjs';

const STANDIN = path.join(ROOT, 'tests/fixtures/tunnel/cloudflared');
const HUB_APP = path.join(BUILD, 'tests', 'cpp', 'zq_hub_app');
const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

const toasts = (app) => app.exec('return [...document.querySelectorAll(".toast")].map(t => t.textContent)');
const localValues = (app) => app.exec('var o = []; for (var i = 0; i < localStorage.length; i++) o.push(localStorage.key(i) + "=" + localStorage.getItem(localStorage.key(i))); return o.join("\\n")');
const value = (app, id) => app.exec('return document.getElementById(arguments[0]).value', id);
const cards = (app) => app.exec(`return [...document.querySelectorAll('#shareLinks .share-link')].map(c =>
  [c.querySelector('.cap').textContent, c.querySelector('.url').textContent, !!c.querySelector('.qr svg')])`);
const login = (base, password) => fetch(base + '/api/login', {
  method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ password }) });
// A phone's event stream: how many events came, when the last one came, whether it is open.
function openStream(url) {
  const got = { events: 0, lastAt: 0, open: true };
  const ctl = new AbortController();
  got.close = () => ctl.abort();
  fetch(url, { signal: ctl.signal }).then(async (res) => {
    for await (const chunk of res.body) if (String(Buffer.from(chunk)).includes('event: state')) { got.events += 1; got.lastAt = Date.now(); }
    got.open = false;
  }).catch(() => { got.open = false; });
  return got;
}
const roleOf = async (base, token) => (await (await fetch(base + '/api/info', { headers: { authorization: 'Bearer ' + token } })).json()).role;

async function ready(app) {
  const desk = new Desk(app);
  await desk.ready();
  await waitFor(() => app.exec('return typeof Share === "object" && typeof Hub === "object"'), { what: 'sharing script' });
  await app.execAsync('const done = arguments[0]; Share.ready().then(() => done(true))');
  return desk;
}

// A home whose data folder holds the stand-in tunnel tool, and the environment that makes it
// act as a named run and note how it was started.
function homeWithTool() {
  const home = makeHome();
  const bin = path.join(home.XDG_DATA_HOME, 'com.tarnquist.countdown', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(STANDIN, path.join(bin, 'cloudflared'));
  chmodSync(path.join(bin, 'cloudflared'), 0o755);
  const toolLog = path.join(home.base, 'tunnel.log');
  return { home, toolLog, env: { ...BASE_ENV, STANDIN_TUNNEL_MODE: 'named', STANDIN_TUNNEL_LOG: toolLog } };
}

async function startSharingOn(desk, port) {
  await desk.click('#webLan');
  await desk.clear('#webPort');
  await desk.type('#webPort', String(port));
  await desk.type('#pwControl', 'op-secret-1');
  await desk.click('#btnWebStart');
  await desk.until(async () => (await desk.text('shareState')) === 'SHARING ON THIS NETWORK', 'sharing');
}

test('share from the dialog, go online, and a restart that keeps the passwords', async () => {
  const { home, toolLog, env } = homeWithTool();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const local = `http://localhost:${port}`;
  let viewToken = '';
  let viewKey = '';

  let app = await new App(home, env).start();
  try {
    const desk = await ready(app);
    await desk.click('#btnShare');
    await desk.until(() => desk.shown('#shareModal [data-pane="connect"]'), 'step 1 shown');
    assert.equal(await desk.text('shareState'), 'Not sharing');
    assert.equal(await desk.text('tunnelState'), 'Start sharing first.');
    assert.equal(await app.exec('return document.getElementById("btnTunnelStart").disabled'), true);
    assert.equal(await desk.shown('#shareLinks'), false, 'step 3 stays hidden');

    // This computer only, on our own port; a short operator password is refused.
    await desk.click('#webLan');
    await desk.clear('#webPort');
    await desk.type('#webPort', String(port));
    await desk.type('#pwControl', 'short');
    await desk.click('#btnWebStart');
    await desk.until(() => desk.toastSeen('The operator password needs at least 6 characters.'), 'short password refused');
    assert.equal(await app.exec('return ShareStatus().running'), false);

    await desk.clear('#pwControl');
    await desk.type('#pwControl', 'op-secret-1');
    await desk.type('#pwView', 'watch <2>');
    await desk.click('#btnWebStart');
    await desk.until(async () => (await desk.text('shareState')) === 'SHARING ON THIS NETWORK', 'sharing');
    assert.ok(await desk.toastSeen('Sharing started'));
    assert.equal(await app.exec('return ["webPort", "webLan", "pwControl", "pwView"].every(id => document.getElementById(id).disabled)'), true);
    assert.equal(await desk.text('shareBadge'), '(on)');
    assert.equal(await app.exec('return document.getElementById("btnTunnelStart").disabled'), false);

    // Step 3: this computer gets a live view card (no remote card), with its QR code.
    await desk.click('#shareSteps [data-step="links"]');
    await desk.until(() => desk.shown('#shareLinks'), 'links step');
    assert.deepEqual(await cards(app), [['💻 This computer · Live view', `${local}/web/view.html`, true]]);
    assert.equal(await desk.text('stLinks'), '1 link');

    // The link opens the live view, and the password the dialog shows logs in.
    const [, link] = (await cards(app))[0];
    const page = await fetch(link.replace(local, base));
    assert.equal(page.status, 200);
    await desk.click('#shareSteps [data-step="connect"]');
    await desk.click('[data-reveal="pwView"]');
    assert.equal(await app.exec('return document.getElementById("pwView").type'), 'text');
    assert.equal(await app.exec('return document.querySelector("[data-reveal=pwView]").textContent'), 'Hide');
    const shown = await value(app, 'pwView');
    const lv = await login(base, shown);
    assert.equal(lv.status, 200);
    const lvj = await lv.json();
    assert.equal(lvj.role, 'view');
    viewToken = lvj.token;
    const op = (await (await login(base, 'op-secret-1')).json());
    assert.equal(op.role, 'control');
    assert.equal((await login(base, 'watch')).status, 401);

    // Step 2: the screens offered, and the viewer options published with the snapshot.
    await desk.click('#shareSteps [data-step="viewers"]');
    const rows = await app.exec(`return [...document.querySelectorAll('#shareScreens .ss-item')].map(r =>
      [r.querySelector('input').checked, [...r.querySelectorAll('[data-copy]')].map(b => b.textContent + ' ' + b.getAttribute('data-copy'))])`);
    const ids = await app.exec('return api.getOutputs().map(o => o.id)');
    assert.equal(rows.length, ids.length);
    assert.deepEqual(rows[0], [true, [`Copy link ${local}/web/view.html?output=${encodeURIComponent(ids[0])}`,
      `OBS ${local}/web/view.html?output=${encodeURIComponent(ids[0])}&bg=transparent&clean=1`]]);
    const snapShare = async () => (await (await fetch(`${base}/api/snapshot?token=${encodeURIComponent(op.token)}`)).json()).snap.share;
    // The sharing script's globals answer what phones get: the viewer options and the status.
    assert.deepEqual(await app.exec('return ShareView()'), { layouts: false, log: true, install: true });
    assert.deepEqual(await snapShare(), { layouts: false, log: true, install: true });
    await desk.click('#shareLayouts');
    assert.deepEqual(await app.exec('return ShareView()'), { layouts: true, log: true, install: true });
    await waitFor(async () => (await snapShare()).layouts === true, { what: 'layouts option published' });
    assert.deepEqual(await app.exec('const s = ShareStatus(); return [s.running, s.tunnel.state]'), [true, 'off']);

    // Online through our own named tunnel: the token reaches the tool in its environment, and
    // the fixed address (typed with a trailing "/") becomes the online cards.
    await desk.click('#shareSteps [data-step="connect"]');
    await desk.click('#shareModal details.share-fixed summary');
    await desk.type('#tunnelToken', '  tok-own-9 ');
    await desk.type('#tunnelHost', 'https://live.example.test/');
    await desk.click('#btnTunnelStart');
    await desk.until(async () => (await desk.text('tunnelState')) === 'ONLINE', 'online');
    assert.equal(await desk.text('shareState'), 'ONLINE');
    assert.equal(await desk.text('shareBadge'), '(online)');
    assert.equal(await desk.shown('#btnTunnelStart'), false);
    assert.equal(await desk.shown('#btnTunnelStop'), true);
    await waitFor(() => existsSync(toolLog), { what: 'tool log' });
    const tool = readFileSync(toolLog, 'utf8');
    assert.match(tool, /^args:tunnel --no-autoupdate run$/m);
    assert.match(tool, /^token:tok-own-9$/m);
    await desk.click('#shareSteps [data-step="links"]');
    assert.deepEqual((await cards(app)).map((c) => c.slice(0, 2)), [
      ['🌍 Online · Live view', 'https://live.example.test/web/view.html'],
      ['🌍 Online · Remote control', 'https://live.example.test/web/remote.html'],
      ['💻 This computer · Live view', `${local}/web/view.html`]]);
    assert.equal(await desk.text('stLinks'), '3 links');

    // Step 4 holds the online-service panel (this build has no service configured).
    await desk.click('#shareSteps [data-step="people"]');
    await desk.until(() => desk.shown('#hubPanel'), 'hub panel');
    assert.equal(await desk.text('hubPanel'), '4 · Halvicor Hub');
    assert.equal(await desk.shown('#peoplePanel'), true);

    // The secrets are in the protected store only.
    const stored = JSON.parse((await app.invoke('secure_get', { key: 'qv-share' })).value);
    assert.deepEqual({ ...stored, viewKey: '' }, { control: 'op-secret-1', view: 'watch <2>', viewKey: '', tunnelToken: 'tok-own-9' });
    viewKey = stored.viewKey;
    assert.match(viewKey, /^[0-9a-f]{48}$/);
    const plain = JSON.parse(await app.exec('return localStorage.getItem("qv-share")'));
    assert.equal(plain.port, port);
    assert.equal(plain.lan, false);
    assert.equal(plain.on, true);
    assert.equal(plain.tunnelHost, 'https://live.example.test');
    const all = await localValues(app);
    for (const secret of ['op-secret-1', 'watch <2>', 'tok-own-9', viewKey]) assert.ok(!all.includes(secret), 'in local storage: ' + secret);

    await desk.click('#shareSteps [data-step="connect"]');
    await desk.click('#btnTunnelStop');
    await desk.until(async () => (await desk.text('shareState')) === 'SHARING ON THIS NETWORK', 'offline again');
    assert.equal(await desk.shown('#btnTunnelStop'), false);
    // Stopping stores `on` false; starting again stores it true for the next run.
    await desk.click('#btnWebStop');
    await desk.until(async () => (await desk.text('shareState')) === 'Not sharing', 'stopped');
    assert.equal(JSON.parse(await app.exec('return localStorage.getItem("qv-share")')).on, false);
    assert.equal((await fetch(base + '/api/info').catch(() => null)), null, 'the server is gone');
    await desk.click('#btnWebStart');
    await desk.until(async () => (await desk.text('shareState')) === 'SHARING ON THIS NETWORK', 'sharing again');

    // "People & access…" swaps this dialog for the passes dialog.
    await desk.click('#shareAccess');
    await desk.until(() => desk.shown('#accessModal'), 'People & access');
    assert.equal(await desk.shown('#shareModal'), false);

    // A tunnel token an older version left in local storage is moved at the next start.
    await app.exec('var r = JSON.parse(localStorage.getItem("qv-share")); r.tunnelToken = "legacy-tok"; localStorage.setItem("qv-share", JSON.stringify(r))');
  } finally {
    await app.stop();
  }

  // After a restart sharing starts by itself, quietly, with the kept passwords and view key.
  app = await new App(home, env).start();
  try {
    const desk = await ready(app);
    await desk.until(() => app.exec('return ShareStatus().running === true'), 'sharing again');
    assert.ok(!(await toasts(app)).some((t) => t.startsWith('Sharing started')), 'a silent start');
    assert.equal(await value(app, 'pwControl'), 'op-secret-1');
    assert.equal(await value(app, 'pwView'), 'watch <2>');
    assert.equal(await value(app, 'tunnelToken'), 'legacy-tok');
    assert.equal(await roleOf(base, viewToken), 'view', 'the same view key keeps viewers signed in');
    assert.equal((await (await login(base, 'op-secret-1')).json()).role, 'control');
    await waitFor(async () => JSON.parse((await app.invoke('secure_get', { key: 'qv-share' })).value).tunnelToken === 'legacy-tok',
      { what: 'token moved' });
    const all = await localValues(app);
    for (const secret of ['op-secret-1', 'watch <2>', 'legacy-tok', viewKey]) assert.ok(!all.includes(secret), 'in local storage: ' + secret);

    // The desk page dying and coming back finds the server running and leaves it alone: a
    // phone's session and its live stream outlive the reload. (The driver loses its session
    // with the page, so this comes last.)
    const session = (await (await login(base, 'op-secret-1')).json()).token;
    const stream = openStream(`${base}/api/stream?token=${encodeURIComponent(session)}`);
    await waitFor(() => stream.events > 0, { what: 'the stream' });
    await app.exec('setTimeout(() => HostApi.invoke("debug_crash_page", { label: "main" }), 300); return true');
    await waitFor(() => app.driverLog.includes('window "main": its web process was ended by the program; reloading its page'),
      { what: 'desk page reloaded' });
    const ended = Date.now();
    await waitFor(() => stream.lastAt > ended, { what: 'the reloaded desk publishing' });
    await new Promise((r) => setTimeout(r, 3000));  // two polls of the reloaded dialog
    assert.equal(stream.open, true, 'the stream stayed open');
    assert.equal(await roleOf(base, session), 'control', 'the session outlived the reload');
    stream.close();
  } finally {
    await app.stop();
  }
});

test('going online with the permanent link of the online service, renaming it, and a refused link', async () => {
  const hub = await new HubStandIn().start();
  const { home, toolLog, env } = homeWithTool();
  const port = await freePort();
  const app = await new App(home, { ...env, ZQ_TEST_HUB_URL: hub.url }, HUB_APP).start();
  try {
    const desk = await ready(app);
    await desk.click('#btnShare');
    await desk.click('#shareSteps [data-step="people"]');
    await desk.until(() => app.exec('return !!document.getElementById("hubKey")'), 'key field');
    await desk.type('#hubKey', 'acct-key-7');
    await desk.click('#hubKeySave');
    await desk.until(() => app.exec('return Hub.ready()'), 'online service ready');

    await desk.click('#shareSteps [data-step="connect"]');
    await startSharingOn(desk, port);
    await desk.click('#btnTunnelStart');
    await desk.until(async () => /^ONLINE Permanent link: zq-1\.live\.hub\.test/.test(await desk.text('tunnelState')), 'permanent link on');
    const asked = hub.calls('POST', '/countdown/live-link');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].body.port, port, 'the port as a number');
    await waitFor(() => existsSync(toolLog), { what: 'tool log' });
    assert.match(readFileSync(toolLog, 'utf8'), /^token:hub-tunnel-tok$/m);
    assert.equal(await app.exec('return ShareStatus().tunnel.url'), 'https://zq-1.live.hub.test');
    const kept = JSON.parse((await app.invoke('secure_get', { key: 'qv-share' })).value);
    assert.equal(kept.tunnelToken, '', 'the service\'s token is used, not kept');

    // Renaming asks with the current name, and the tunnel restarts under the new one.
    await desk.click('#shareRename');
    await desk.until(() => app.exec('return !!document.querySelector(".ask .ask-field")'), 'rename question');
    assert.equal(await app.exec('return document.querySelector(".ask .ask-field").value'), 'zq-1');
    await desk.clear('.ask .ask-field');
    await desk.type('.ask .ask-field', 'sunday');
    await desk.click('.ask [data-a="1"]');
    await desk.until(() => desk.toastSeen('Your link is now sunday.live.hub.test'), 'renamed');
    assert.equal(hub.calls('PUT', '/countdown/live-link')[0].body.name, 'sunday');
    await desk.until(async () => /Permanent link: sunday\.live\.hub\.test/.test(await desk.text('tunnelState')), 'online under the new name');
    assert.equal(await app.exec('return !!document.getElementById("shareRename")'), false, 'renamed once');

    // A refused link falls back to a temporary one, with the service's reason.
    hub.liveLinkFail = [500, { error: 'boom' }];
    await desk.click('#btnTunnelStop');
    await desk.until(() => desk.shown('#btnTunnelStart'), 'offline');
    await desk.click('#btnTunnelStart');
    await desk.until(() => desk.toastSeen('Your permanent link isn’t available right now (boom). Using a temporary link.'), 'refusal shown');
    const quick = new RegExp(`^args:tunnel --no-autoupdate --url http://127\\.0\\.0\\.1:${port}$`, 'm');
    await desk.until(() => quick.test(readFileSync(toolLog, 'utf8')), 'a quick run on the server port');
    await desk.click('#btnTunnelStop');
  } finally {
    await app.stop();
    await hub.stop();
  }
});
