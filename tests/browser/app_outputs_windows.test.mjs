// Output windows of the real binary under Xvfb (one monitor, no window manager): the monitor
// list, windowed placement, covering and back, the page keys, closing and the closed event.
// Geometry is read back from the X server with xwininfo, decorations with xprop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, waitFor, sleep } from './lib/app.mjs';

const X = (args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' });

function geometry(title) {
  const out = X(['xwininfo', '-name', title]);
  const n = (k) => Number(out.match(new RegExp(k + ':\\s+(-?\\d+)'))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

// GDK writes the frame wish into _MOTIF_WM_HINTS: flags, functions, decorations, ...
function decorated(title) {
  const out = X(['xprop', '-name', title, '_MOTIF_WM_HINTS']);
  const m = out.match(/=\s*(.*)$/m);
  if (!m) return true;
  const v = m[1].split(',').map((s) => Number(s.trim()));
  return !(v[0] & 2) || v[2] !== 0;
}

function windowCount(title) {
  return X(['xwininfo', '-root', '-tree']).split('\n').filter((l) => l.includes(`"${title}"`)).length;
}

let app;
let mainHandle;

async function focus(label) {
  return waitFor(async () => {
    for (const h of await app.windows()) {
      await app.cmd('POST', '/window', { handle: h });
      const l = await app.exec('return typeof HostApi === "object" ? HostApi.window.label : null');
      if (l === label) return h;
    }
    return null;
  }, { what: `window ${label}` });
}

async function backToMain() {
  await app.cmd('POST', '/window', { handle: mainHandle });
}

const open = (id, title, extra = {}) =>
  app.invoke('open_output', { id, title, monitorName: '', monitorX: 0, monitorY: 0, fill: false, ...extra });

before(async () => {
  app = await new App().start();
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  mainHandle = (await app.windows())[0];
  await app.execAsync(`const done = arguments[0]; window.__closed = [];
    HostApi.event.listen('qv-output-closed', (e) => window.__closed.push(e.payload)).then(() => done(true));`);
});

after(async () => { if (app) await app.stop(); });

test('list_monitors answers the Xvfb screen in physical pixels, keys in order', async () => {
  // keys read inside the page: WebDriver's own serialisation does not keep their order
  const r = await app.execAsync(`const done = arguments[0];
    HostApi.invoke('list_monitors', {}).then(v => done({v, keys: v.map(m => Object.keys(m))}), e => done({e: String(e)}));`);
  assert.equal(r.v.length, 1, JSON.stringify(r));
  const m = r.v[0];
  assert.deepEqual(r.keys[0], ['index', 'name', 'x', 'y', 'width', 'height', 'scale', 'primary']);
  assert.equal(typeof m.name, 'string');
  assert.ok(m.name.length > 0);
  assert.deepEqual({ ...m, name: '' }, { index: 0, name: '', x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true });
});

test('open_output on the control window\'s monitor opens windowed at its corner plus 60, even with fill', async () => {
  const r = await open('st-a_ge', 'Stage one', { fill: true, monitorName: 'Display 1' });
  assert.deepEqual(r, { ok: true, value: null });
  await waitFor(() => geometry('Stage one').x === 60, { what: 'placement' });
  assert.deepEqual(geometry('Stage one'), { x: 60, y: 60, width: 1024, height: 600 });
  assert.equal(decorated('Stage one'), true);
  await focus('out-stage');
  assert.equal(await app.url(), "app://localhost/display.html?output=st-a_ge");
  assert.equal(await app.exec('return new URLSearchParams(location.search).get("output")'), 'st-a_ge');
  await backToMain();
});

test('an id with reserved characters reaches the page unchanged; its label keeps letters and digits', async () => {
  const id = 'x y&#+%\u00e9';
  assert.equal((await open(id, 'Odd id')).ok, true);
  await focus('out-xy');
  assert.equal(await app.exec('return new URLSearchParams(location.search).get("output")'), id);
  assert.equal(await app.url(), 'app://localhost/display.html?output=x%20y%26%23%2B%25%C3%A9');
  await backToMain();
  assert.deepEqual(await app.invoke('close_output', { id }), { ok: true, value: null });
  await waitFor(async () => !(await app.invoke('open_outputs')).value.includes('xy'), { what: 'close' });
});

test('two open_output calls for one id at once make one window; a second call re-titles it', async () => {
  const both = await app.execAsync(`const done = arguments[0];
    const a = {id: 'twin', title: 'Twin', monitorName: '', monitorX: 0, monitorY: 0, fill: false};
    Promise.all([HostApi.invoke('open_output', a), HostApi.invoke('open_output', a)]).then(done, e => done(String(e)));`);
  assert.deepEqual(both, [null, null]);
  await sleep(200);
  assert.equal(windowCount('Twin'), 1);
  const ids = (await app.invoke('open_outputs')).value.sort();
  assert.deepEqual(ids, ['stage', 'twin']);
  assert.equal((await open('twin', 'Twin renamed')).ok, true);
  await waitFor(() => windowCount('Twin renamed') === 1, { what: 'new title' });
  assert.equal(windowCount('Twin'), 0);
});

test('toggle_fullscreen covers the window\'s monitor after the second fit, and toggles back to 1024 x 600', async () => {
  await focus('out-stage');
  const took = await app.execAsync(`const done = arguments[0]; const t0 = performance.now();
    HostApi.invoke('toggle_fullscreen', {}).then(v => done({v, ms: performance.now() - t0}), e => done({e: String(e)}));`);
  assert.equal(took.v, null, JSON.stringify(took));
  assert.ok(took.ms >= 140, `answered after the 150 ms fit, took ${took.ms}`);
  await waitFor(() => geometry('Stage one').width === 1920, { what: 'cover size' });
  assert.deepEqual(geometry('Stage one'), { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(decorated('Stage one'), false);

  assert.deepEqual(await app.invoke('toggle_fullscreen'), { ok: true, value: null });
  await waitFor(() => geometry('Stage one').width === 1024, { what: 'windowed size' });
  assert.deepEqual(geometry('Stage one'), { x: 0, y: 0, width: 1024, height: 600 });
  assert.equal(decorated('Stage one'), true);

  // exit_cover on a framed window changes nothing
  assert.deepEqual(await app.invoke('exit_cover'), { ok: true, value: null });
  await sleep(200);
  assert.deepEqual(geometry('Stage one'), { x: 0, y: 0, width: 1024, height: 600 });
  await backToMain();
});

test('open_output windowed turns a covering window back into a framed one and moves it', async () => {
  await focus('out-stage');
  assert.deepEqual(await app.invoke('toggle_fullscreen'), { ok: true, value: null });
  await waitFor(() => geometry('Stage one').width === 1920, { what: 'covering' });
  await backToMain();
  assert.equal((await open('st-a_ge', 'Stage one')).ok, true);
  await waitFor(() => geometry('Stage one').width === 1024, { what: 'restored by open_output' });
  assert.deepEqual(geometry('Stage one'), { x: 60, y: 60, width: 1024, height: 600 });
  assert.equal(decorated('Stage one'), true);
});

test('close_output of a window not open is null; a-b closes the window of ab; close_all_outputs counts', async () => {
  assert.deepEqual(await app.invoke('close_output', { id: 'nothing-here' }), { ok: true, value: null });
  assert.equal((await open('ab', 'Window ab')).ok, true);
  await waitFor(() => windowCount('Window ab') === 1, { what: 'ab open' });
  assert.deepEqual(await app.invoke('close_output', { id: 'a-b' }), { ok: true, value: null });
  await waitFor(() => windowCount('Window ab') === 0, { what: 'ab closed' });

  assert.equal((await open('third', 'Third')).ok, true);
  const r = await app.invoke('close_all_outputs');
  assert.deepEqual(r, { ok: true, value: 3 }); // stage, twin, third
  await waitFor(async () => (await app.invoke('open_outputs')).value.length === 0, { what: 'all closed' });
  assert.deepEqual(await app.invoke('close_all_outputs'), { ok: true, value: 0 });
  assert.equal(await app.title(), 'Halvicor Zivoridor'); // the main window stays

  const closed = await app.exec('return window.__closed');
  for (const label of ['out-xy', 'out-ab', 'out-stage', 'out-twin', 'out-third']) assert.ok(closed.includes(label), label);
  assert.ok(!closed.includes('main'));
});

test('a missing or mistyped argument of open_output is refused before any window opens', async () => {
  const r = await app.invoke('open_output', { id: 'late', title: 'Late', monitorName: '', monitorX: 0, monitorY: 0 });
  assert.equal(r.ok, false);
  assert.match(r.error, /^invalid args `fill` for command `open_output`: /);
  const t = await app.invoke('open_output', { id: 'late', title: 'Late', monitorName: '', monitorX: '0', monitorY: 0, fill: true });
  assert.match(t.error, /^invalid args `monitorX` for command `open_output`: /);
  assert.deepEqual((await app.invoke('open_outputs')).value, []);
});

test('print_window opens the print dialog of the calling window without holding other commands up', async () => {
  const shown = () => X(['xwininfo', '-root', '-tree']).split('\n').some((l) => l.includes('"Print"'));
  assert.equal(shown(), false);
  assert.deepEqual(await app.invoke('print_window'), { ok: true, value: null });
  await waitFor(shown, { what: 'print dialog' });
  assert.equal((await app.invoke('list_monitors')).ok, true);
  const id = X(['xdotool', 'search', '--name', '^Print$']).trim().split('\n')[0];
  X(['xdotool', 'windowfocus', '--sync', id]);
  X(['xdotool', 'key', 'Escape']);
  await waitFor(() => !shown(), { what: 'dialog cancelled' });
});
