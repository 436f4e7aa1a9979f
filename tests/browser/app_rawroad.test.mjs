// The raw-body road through the web-process extension, in the real app under Xvfb: the native
// function exists only in the main frame of the app's own pages, calls over it get the commands'
// own checks and answers with nothing reaching a sender on a refusal, a desk whose web process
// dies gets a fresh ring with its reload, and a program without its module falls back to the
// loopback socket with one warning (the installed layout's module is found).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { App, BINARY, BUILD, makeHome, waitFor } from './lib/app.mjs';

const STANDIN = path.join(BUILD, 'ndi-standin/full/libndi.so.6');
const MODULE = path.join(BUILD, 'webext/libzq-webext.so');
const LOG = path.join(tmpdir(), `zq-rawroad-${process.pid}.log`);
// The runtime's log: one line per new picture, "MS NAME W H FOURCC SUM HEAD".
const frames = (name) => (existsSync(LOG) ? readFileSync(LOG, 'utf8').split('\n')
  .filter((l) => l.slice(l.indexOf(' ') + 1).startsWith(name + ' ')) : []);

const mapsRing = (pid) => { try { return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('zq-ring'); } catch { return false; } };

// A raw call from the desk page, answered as {ok, value} or {ok: false, error}.
function rawCall(app, name, size, headers) {
  return app.execAsync(`const done = arguments[arguments.length - 1];
    HostApi.invoke(arguments[0], new Uint8Array(arguments[1]).fill(7), { headers: arguments[2] })
      .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`, name, size, headers);
}

const deskUp = (app) => waitFor(async () => (await app.url()) === 'app://localhost/index.html' &&
  app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'desk page' });

test('the ring road in the app', { skip: existsSync(STANDIN) ? false : 'the stand-in NDI runtime is not built' }, async (t) => {
  rmSync(LOG, { force: true });
  const app = await new App(makeHome(), { NDI_LIB_PATH: STANDIN, ZQ_NDI_STANDIN_LOG: LOG,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus' }).start();
  try {
    await deskUp(app);
    assert.ok(!/web-process extension/.test(app.driverLog), 'no fallback warning when the module is there');

    await t.test('the function is only in the app page\'s own main frame', async () => {
      const d = await app.exec(`const d = Object.getOwnPropertyDescriptor(window, '__zqRing');
        return { type: typeof d.value, writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
          listed: Object.keys(window).includes('__zqRing') };`);
      assert.deepEqual(d, { type: 'function', writable: false, enumerable: false, configurable: false, listed: false });
      // Subframes load only app addresses here (the host refuses others); a sandboxed one has an
      // opaque origin, another origin than the app's. Each is read from inside, through the driver.
      await app.execAsync(`const done = arguments[arguments.length - 1];
        let left = 2;
        for (const [id, sandbox] of [['same', null], ['other', 'allow-scripts']]) {
          const f = document.createElement('iframe');
          f.id = 'zq-' + id;
          if (sandbox) f.sandbox = sandbox;
          f.onload = () => { if (--left === 0) done(true); };
          f.src = 'page-stopped.html';
          document.body.append(f);
        }`);
      const inside = {};
      for (const id of ['same', 'other']) {
        await app.cmd('POST', '/frame', { id: await app.cmd('POST', '/element', { using: 'css selector', value: '#zq-' + id }) });
        inside[id] = await app.exec('return [location.href, String(window.origin), typeof window.__zqRing]');
        await app.cmd('POST', '/frame/parent', {});
      }
      await app.exec('document.getElementById("zq-same").remove(); document.getElementById("zq-other").remove();');
      assert.deepEqual(inside, { same: ['app://localhost/page-stopped.html', 'app://localhost', 'undefined'],
        other: ['app://localhost/page-stopped.html', 'null', 'undefined'] });
    });

    await t.test('refusals keep the command\'s own errors and reach no sender; an unknown screen is dropped', async () => {
      assert.equal((await app.invoke('ndi_start', { id: 'scrR', name: 'Road NDI', fps: 30 })).ok, true);
      const cases = [
        [16, { 'x-id': 'scrR', 'x-width': '2', 'x-height': '2' }, { ok: true, value: null }],
        [15, { 'x-id': 'scrR', 'x-width': '2', 'x-height': '2' }, { ok: false, error: 'frame size mismatch: 2x2 vs 15 bytes' }],
        [16, { 'x-id': 'scrR', 'x-width': 'two', 'x-height': '2' }, { ok: false, error: 'bad width' }],
        [16, { 'x-id': 'scrR', 'x-width': '2' }, { ok: false, error: 'bad height' }],
        [16, { 'x-id': 'nobody', 'x-width': '2', 'x-height': '2' }, { ok: true, value: null }],
        [16, { 'x-width': '2', 'x-height': '2' }, { ok: true, value: null }],
        [0, { 'x-id': 'scrR', 'x-width': '0', 'x-height': '0' }, { ok: false, error: 'frame size mismatch: 0x0 vs 0 bytes' }],
      ];
      for (const [size, headers, want] of cases) assert.deepEqual(await rawCall(app, 'ndi_frame', size, headers), want, JSON.stringify(headers));
      await waitFor(() => frames('Road NDI').length >= 1, { what: 'the good frame at the runtime' });
      assert.equal(frames('Road NDI').length, 1, 'only the good frame reached the sender');
      assert.deepEqual(await rawCall(app, 'no_such_command', 4, {}), { ok: false, error: 'Command no_such_command not found' });
      assert.deepEqual(await rawCall(app, 'media_delete', 4, {}), { ok: false, error: 'invalid args `name` for command ' +
        '`media_delete`: command media_delete expected a value for key name but the call carried a bytes payload' });
    });

    await t.test('bodies larger than the whole ring, and calls while every slot is taken, arrive whole', async () => {
      const got = await app.execAsync(`const done = arguments[arguments.length - 1];
        const big = new Uint8Array(60 * 1024 * 1024);
        for (let i = 0; i < big.length; i += 4093) big[i] = (i / 4093) & 255;
        const calls = [HostApi.invoke('media_put', big, { headers: { 'x-name': 'ring-big.mp4', 'x-offset': '0' } })];
        for (let k = 0; k < 6; k++)
          calls.push(HostApi.invoke('media_put', new Uint8Array(9 * 1024 * 1024).fill(k + 1), { headers: { 'x-name': 'ring-' + k + '.mp4', 'x-offset': '0' } }));
        Promise.all(calls).then(done, (e) => done(String(e)));`);
      assert.deepEqual(got, [60 * 1024 * 1024, ...Array(6).fill(9 * 1024 * 1024)]);
      const media = path.join(app.home.XDG_DATA_HOME, 'com.tarnquist.countdown/media');
      const big = readFileSync(path.join(media, 'ring-big.mp4'));
      for (let i = 0; i < big.length; i += 4093 * 97) assert.equal(big[i], (i / 4093) & 255, `byte ${i}`);
      for (let k = 0; k < 6; k++) {
        const f = readFileSync(path.join(media, `ring-${k}.mp4`));
        assert.ok(f.length === 9 * 1024 * 1024 && f[0] === k + 1 && f[f.length - 1] === k + 1, `copy ${k} whole`);
      }
    });

    await t.test('a page that left the app\'s scheme has no function', async () => {
      await app.cmd('POST', '/url', { url: 'about:blank' });
      assert.equal(await app.url(), 'about:blank');
      assert.equal(await app.exec('return typeof window.__zqRing'), 'undefined');
      await app.cmd('POST', '/url', { url: 'app://localhost/index.html' });
      await deskUp(app);
      assert.deepEqual(await rawCall(app, 'ndi_frame', 16, { 'x-id': 'scrR', 'x-width': '2', 'x-height': '2' }), { ok: true, value: null });
    });

    await t.test('a desk whose web process was killed sends its frames over a fresh ring', async () => {
      // a screen with NDI on comes back with the reloaded desk and sends by itself
      await app.execAsync(`const done = arguments[arguments.length - 1];
        const s = JSON.parse(JSON.stringify(api.getOutputs()[0]));
        s.id = 'scrK'; s.name = 'Kill'; s.open = false; s.main = true; s.layout = { preset: 'speaker' };
        s.ndi = { enabled: true, name: 'Kill NDI', res: '1280x720' };
        api.setOutputs([s]);
        Screens._inner.syncNdiSenders().then(() => done(true), (e) => done(String(e)));`);
      await waitFor(() => frames('Kill NDI').length >= 1, { what: 'a first frame' });
      const [pid] = app.webPids();
      assert.ok(mapsRing(pid), 'the desk\'s web process maps its ring');
      process.kill(pid, 'SIGKILL');
      await waitFor(() => app.driverLog.includes('window "main": its web process crashed; reloading its page'), { what: 'the reload' });
      const killed = Date.now();
      await waitFor(() => frames('Kill NDI').some((l) => Number(l.split(' ')[0]) > killed + 200), { what: 'frames after the reload' });
      const now = app.webPids();
      assert.equal(now.length, 1);
      assert.notEqual(now[0], pid);
      assert.ok(mapsRing(now[0]), 'the new web process maps a ring of its own');
    });
  } finally {
    await app.stop();
    rmSync(LOG, { force: true });
  }
});

test('where the module is looked for: a program without it warns once and uses the socket', async (t) => {
  const cases = [
    ['alone', (dir) => { copyFileSync(BINARY, path.join(dir, 'halvicor-zivoridor')); return path.join(dir, 'halvicor-zivoridor'); }, false],
    ['installed', (dir) => {
      mkdirSync(path.join(dir, 'bin'));
      mkdirSync(path.join(dir, 'lib/halvicor-zivoridor/webext'), { recursive: true });
      copyFileSync(BINARY, path.join(dir, 'bin/halvicor-zivoridor'));
      copyFileSync(MODULE, path.join(dir, 'lib/halvicor-zivoridor/webext/libzq-webext.so'));
      return path.join(dir, 'bin/halvicor-zivoridor');
    }, true],
  ];
  for (const [layout, place, ring] of cases) {
    await t.test(layout, async () => {
      const dir = mkdtempSync(path.join(tmpdir(), 'zq-layout-'));
      const bin = place(dir);
      spawnSync('chmod', ['+x', bin]);
      assert.ok(statSync(bin).size > 0);
      const app = await new App(makeHome(), {}, bin).start();
      try {
        await deskUp(app);
        assert.equal(await app.exec('return typeof window.__zqRing'), ring ? 'function' : 'undefined');
        const got = await rawCall(app, 'media_put', 3 * 1024 * 1024, { 'x-name': 'layout.mp4', 'x-offset': '0' });
        assert.deepEqual(got, { ok: true, value: 3 * 1024 * 1024 });
        const warnings = app.driverLog.split('\n').filter((l) => l.includes('web-process extension'));
        if (ring) {
          assert.deepEqual(warnings, []);
        } else {
          assert.equal(warnings.length, 1, app.driverLog.slice(-2000));
          assert.match(warnings[0], /^the web-process extension is not found \(looked in .*webext.*\): raw-body commands go over the loopback socket$/);
        }
      } finally {
        await app.stop();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});
