// The application shell on the real binary under Xvfb: the command table's errors, app_info,
// the protected store, web links, the splash checks, close requests, quitting and saving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, BINARY, BUILD, ROOT, makeHome, sleep, waitFor } from './lib/app.mjs';
import { dialogWindows, enterPath, key, newWindow, typePath, visibleWindows, windowList } from './lib/dialog.mjs';

const WM_CLOSE = path.join(BUILD, 'tests/cpp/zq_wm_close');
const WRAPPER = path.join(ROOT, 'tests/fixtures/shell/exit-code.sh');
const DESK = 'app://localhost/index.html';
// No Secret Service and no NDI runtime in these runs.
const BASE_ENV = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', NDI_LIB_PATH: '/nonexistent/zq-ndi',
  NDI_RUNTIME_DIR_V6: '', NDI_RUNTIME_DIR_V5: '', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

// Runs the binary through a wrapper that records its exit code.
class RecordedApp extends App {
  constructor(home = makeHome(), env = {}) {
    const exitFile = path.join(home.base, 'exit-code');
    super(home, { ...BASE_ENV, ...env, ZQ_REAL_BINARY: BINARY, ZQ_EXIT_FILE: exitFile });
    this.exitFile = exitFile;
  }
  raw(method, p, body) {
    if (method === 'POST' && p === '/session') body.capabilities.alwaysMatch['webkitgtk:browserOptions'].binary = WRAPPER;
    return super.raw(method, p, body);
  }
  exitCode() {
    return waitFor(() => existsSync(this.exitFile) && readFileSync(this.exitFile, 'utf8').trim(), { what: 'the app to end' })
      .then(Number);
  }
}

function askToClose() {
  return Number(execFileSync(WM_CLOSE, ['Halvicor Zivoridor']).toString().trim());
}

test('command table: not-found, argument errors, raw bodies, app_info, update check, protected store, links', async () => {
  const home = makeHome();
  // A handler of our own for web links, so opening one reaches no browser.
  const linkFile = path.join(home.base, 'links.txt');
  const opener = path.join(home.base, 'open-link.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${linkFile}'\n`);
  chmodSync(opener, 0o755);
  mkdirSync(path.join(home.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(path.join(home.XDG_DATA_HOME, 'applications', 'zq-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${opener} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  mkdirSync(home.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=zq-test-browser.desktop\nx-scheme-handler/https=zq-test-browser.desktop\n');

  // The update feed, served by the test itself.
  const feed = http.createServer((req, res) => {
    const found = req.url === '/apps/countdown/latest.json';
    res.writeHead(found ? 200 : 404, { 'content-type': 'application/json' });
    res.end(found ? JSON.stringify({ version: '9.9.9', notes: 'x', accept: req.headers.accept }) : '{}');
  });
  await new Promise((r) => feed.listen(0, '127.0.0.1', r));
  const feedUrl = `http://127.0.0.1:${feed.address().port}/apps/countdown/latest.json`;

  const app = await new App(home, { ...BASE_ENV, ZQ_UPDATE_URL: feedUrl }).start();
  try {
    await waitFor(async () => (await app.url()) === DESK, { what: 'the desk page' });
    const bad = (key, cmd, reason) => `invalid args \`${key}\` for command \`${cmd}\`: ${reason}`;
    const cases = [
      ['APP_INFO', {}, 'Command APP_INFO not found'],
      ['app_info ', {}, 'Command app_info  not found'],
      ['save_fil', {}, 'Command save_fil not found'],
      ['open_external', {}, bad('url', 'open_external', 'command open_external missing required key url')],
      ['open_external', { url: 5 }, bad('url', 'open_external', 'invalid type: integer `5`, expected a string')],
      ['open_external', { url: 'HTTPS://zq-test.invalid/' }, 'only web links can be opened'],
      ['open_external', { url: ' https://zq-test.invalid/' }, 'only web links can be opened'],
      ['open_external', { url: 'smsto:+100' }, 'only web links can be opened'], // "sms:" is let through, nothing else
      ['open_external', { url: 'http:/' }, 'only web links can be opened'],
      ['save_file', { name: 'a.csv', filterName: 'CSV' }, bad('extensions', 'save_file', 'command save_file missing required key extensions')],
      ['save_file', { name: 'a.csv', filterName: 'CSV', extensions: 'csv' }, bad('extensions', 'save_file', 'invalid type: string "csv", expected a sequence')],
      ['save_file', { name: 'a.csv', filterName: 'CSV', extensions: ['csv'], text: 3 }, bad('text', 'save_file', 'invalid type: integer `3`, expected a string')],
      ['save_file', { name: 'a.csv', filterName: 'CSV', extensions: ['csv'], bytes: [1, 256] }, bad('bytes', 'save_file', 'invalid value: integer `256`, expected u8')],
      ['hub_status', { reload: 'yes' }, bad('reload', 'hub_status', 'invalid type: string "yes", expected a boolean')],
      ['web_start', { port: 70000, lan: false, controlPassword: 'a', viewPassword: 'b' }, bad('port', 'web_start', 'invalid value: integer `70000`, expected u16')],
      ['midi_send', { bytes: [1.5] }, bad('bytes', 'midi_send', 'invalid type: floating point `1.5`, expected u8')],
      ['ndi_start', { id: 'a', name: 'b', fps: 2.5 }, bad('fps', 'ndi_start', 'invalid type: floating point `2.5`, expected i32')],
      ['ndi_frame', { id: 'a' }, 'expected raw frame bytes'],
      ['secure_get', {}, bad('key', 'secure_get', 'command secure_get missing required key key')],
      ['secure_set', { key: 'k', value: 1 }, bad('value', 'secure_set', 'invalid type: integer `1`, expected a string')],
    ];
    const got = await app.execAsync(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map(([n, a]) => HostApi.invoke(n, a).then(v => ({ok: v}), e => String(e)))).then(done);`, cases);
    assert.deepEqual(got, cases.map((c) => c[2]));

    // A raw body sent to a JSON command fails on its first key; a raw save_file without its
    // arguments header fails on its first key too, and opens no dialog.
    const raw = await app.execAsync(`const done = arguments[0]; const b = new Uint8Array([1, 2]);
      Promise.all([HostApi.invoke('secure_get', b, {headers: {'x-key': 'a'}}), HostApi.invoke('save_file', b, {headers: {'x-name': 'a'}})]
        .map(p => p.then(v => ({v}), e => String(e)))).then(done);`);
    assert.deepEqual(raw, [bad('key', 'secure_get', 'command secure_get expected a value for key key but the call carried a bytes payload'),
      bad('name', 'save_file', 'command save_file missing required key name')]);

    // Key order as the page receives it (WebDriver's own transport does not keep it).
    const order = await app.execAsync(`const done = arguments[0];
      HostApi.invoke('app_info', {}).then(v => done(Object.keys(v).join(',')), e => done(String(e)));`);
    assert.equal(order, 'name,version,buildTimeMs,commit,os,arch');
    const info = await app.invoke('app_info', {});
    assert.ok(info.ok);
    assert.equal(info.value.name, 'Halvicor Zivoridor');
    assert.equal(info.value.version, '1.3.15');
    assert.equal(info.value.os, 'linux');
    assert.equal(info.value.arch, execFileSync('uname', ['-m']).toString().trim());
    assert.match(info.value.commit, /^[0-9a-f]{7}$/);
    assert.ok(Number.isInteger(info.value.buildTimeMs) && info.value.buildTimeMs > 1.7e12);

    // Without a Secret Service the secrets go to a file only the user can read.
    assert.deepEqual(await app.invoke('secure_get', { key: 'tunnel-token' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secure_set', { key: 'tunnel-token', value: 'tok-1' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secure_get', { key: 'tunnel-token' }), { ok: true, value: 'tok-1' });
    const file = path.join(home.XDG_DATA_HOME, 'com.tarnquist.countdown', 'secrets.json');
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(await app.invoke('secure_set', { key: 'tunnel-token', value: null }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secure_get', { key: 'tunnel-token' }), { ok: true, value: null });

    assert.deepEqual(await app.invoke('update_check', {}), { ok: true,
      value: { feed: { version: '9.9.9', notes: 'x', accept: 'application/json' }, ok: true } });

    for (const url of ['https://zq-test.invalid/a?b=1', 'http://'])
      assert.deepEqual(await app.invoke('open_external', { url }), { ok: true, value: null });
    await waitFor(() => existsSync(linkFile) && readFileSync(linkFile, 'utf8').split('\n').length >= 3, { what: 'the link handler' });
    assert.deepEqual(readFileSync(linkFile, 'utf8').trim().split('\n').sort(), ['http://', 'https://zq-test.invalid/a?b=1']);
  } finally {
    await app.stop();
    feed.close();
  }
});

test('splash runs its checks without an NDI runtime, then a close request on it quits with code 0', async () => {
  const app = await new RecordedApp().start();
  try {
    await waitFor(async () => (await app.url()) === DESK, { what: 'the desk page' });
    const boot = JSON.parse(await app.exec(`return sessionStorage.getItem('zq-boot')`));
    assert.equal(boot.version, '1.3.15');
    assert.equal(boot.profile, 'default');
    assert.equal(boot.browser, undefined);
    assert.deepEqual(boot.checks.map((c) => c.step),
      ['Starting the desktop core', 'Loading fonts', 'Reading your profile', 'Finding screens', 'Checking NDI']);
    assert.deepEqual(boot.checks.slice(0, 3).map((c) => c.level), ['ok', 'ok', 'ok']);
    // Screens: either the monitors answer or the failure becomes the step's note.
    const screens = boot.checks[3];
    assert.ok(screens.ok || screens.text.startsWith('Finding screens: '), screens.text);
    assert.deepEqual(boot.checks[4], { step: 'Checking NDI', ok: false, level: 'warn',
      text: "NDI isn't available on this computer; screen outputs still work.", ms: boot.checks[4].ms });
    assert.equal(boot.ndi.available, false);

    // Held, the splash stays and shows its notes.
    await app.cmd('POST', '/url', { url: 'app://localhost/splash.html?x=1&hold#top' });
    const shown = await waitFor(async () => {
      const s = await app.exec(`return {label: document.getElementById('splashLabel').textContent,
        notes: Array.from(document.querySelectorAll('#splashChecks > div')).map(d => d.className + '|' + d.textContent),
        version: document.getElementById('splashVersion').textContent}`);
      return s.label.startsWith('Ready') && s;
    }, { what: 'the checks to finish' });
    assert.equal(shown.label, 'Ready, with a note above');
    assert.equal(shown.version, 'v1.3.15');
    assert.ok(shown.notes.includes("warn|⚠ NDI isn't available on this computer; screen outputs still work."), shown.notes.join('\n'));
    await sleep(2500);
    assert.equal(await app.url(), 'app://localhost/splash.html?x=1&hold#top');

    assert.equal(askToClose(), 1);
    assert.equal(await app.exitCode(), 0);
  } finally {
    await app.stop();
  }
});

test('a close request on main is held back and announced; app_quit twice ends with code 0', async () => {
  const app = await new RecordedApp().start();
  try {
    await waitFor(async () => (await app.url()) === DESK, { what: 'the desk page' });
    await app.exec(`window.__asked = []; HostApi.event.listen('zq-close-requested', e => window.__asked.push(e));`);
    assert.equal(askToClose(), 1);
    await waitFor(() => app.exec('return window.__asked.length === 1'), { what: 'the event' });
    assert.equal(askToClose(), 1);
    await waitFor(() => app.exec('return window.__asked.length === 2'), { what: 'the second event' });
    assert.deepEqual(await app.exec('return window.__asked'),
      [{ event: 'zq-close-requested', payload: null }, { event: 'zq-close-requested', payload: null }]);
    assert.equal(await app.title(), 'Halvicor Zivoridor', 'the window is still there');
    await app.exec(`setTimeout(() => { HostApi.invoke('app_quit', {}); HostApi.invoke('app_quit', {}); }, 50);`);
    assert.equal(await app.exitCode(), 0);
  } finally {
    await app.stop();
  }
});

// Drives the real save dialog with the keyboard, as an operator would.
async function saveThroughDialog(app, args, drive) {
  const earlier = new Set(dialogWindows());
  await app.exec(`window.__saved = null; HostApi.invoke('save_file', arguments[0])
    .then(v => window.__saved = {ok: true, value: v}, e => window.__saved = {ok: false, error: String(e)});`, args);
  const win = await newWindow(earlier, 'the save dialog');
  await drive(win);
  try {
    return await waitFor(() => app.exec('return window.__saved'), { what: 'the save reply' });
  } catch (e) {
    throw new Error(`${e.message}; the dialog is ${dialogWindows().includes(win) ? 'still up' : 'gone'}; visible windows: ${windowList()}`);
  }
}

test('save_file through the real dialog: a new file, a replaced one, a cancel, a folder that takes no files', async () => {
  const app = await new App(makeHome(), BASE_ENV).start();
  const dir = mkdtempSync(path.join(tmpdir(), 'zq-save-'));
  try {
    // The splash hands over to the desk page on its own; wait, so no reply is lost with the page.
    await waitFor(async () => (await app.url()) === DESK, { what: 'the desk page' });
    const args = { name: 'programme-template.csv', filterName: 'CSV', extensions: ['csv'] };
    const fresh = path.join(dir, 'new programme.csv');
    assert.deepEqual(await saveThroughDialog(app, { ...args, text: 'abc', bytes: [1, 2, 3] }, (w) => enterPath(w, fresh)),
      { ok: true, value: fresh });
    assert.equal(readFileSync(fresh, 'utf8'), 'abc', 'text wins over bytes');

    // An existing file: the dialog asks before replacing it.
    writeFileSync(fresh, 'old content');
    assert.deepEqual(await saveThroughDialog(app, { ...args, bytes: [65, 0, 66] }, async () => {
      const before = new Set(visibleWindows());
      await typePath(fresh);
      await newWindow(before, 'the replace question', visibleWindows);
      key('alt+r');
    }), { ok: true, value: fresh });
    assert.deepEqual([...readFileSync(fresh)], [65, 0, 66]);

    assert.deepEqual(await saveThroughDialog(app, { ...args, text: 'never' }, () => key('Escape')), { ok: true, value: null });
    assert.deepEqual([...readFileSync(fresh)], [65, 0, 66], 'cancel leaves the file alone');

    const empty = path.join(dir, 'empty.csv');
    assert.deepEqual(await saveThroughDialog(app, { ...args, text: null, bytes: null }, (w) => enterPath(w, empty)),
      { ok: true, value: empty });
    assert.equal(statSync(empty).size, 0);

    const refused = await saveThroughDialog(app, { ...args, text: 'abc' }, (w) => enterPath(w, '/proc/zq-save-test.csv'));
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^[A-Z][^()]* \(os error \d+\)$/);
  } finally {
    await app.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
