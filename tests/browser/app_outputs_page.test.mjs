// The output page in a real output window: black until the desk's bridge sends a state, then it
// draws (read back from a screenshot), follows the desk, and turns its keys into actions and
// window commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { App, waitFor, sleep } from './lib/app.mjs';
import { decodePng, litShare } from './lib/png.mjs';

const PROGRAMME = { title: 'Gala', items: [{ id: 'a', title: 'Welcome', durationSec: 600 }, { id: 'b', title: 'Keynote', durationSec: 600 }] };

function geometry(title) {
  const out = execFileSync('xwininfo', ['-name', title], { encoding: 'utf8' });
  const n = (k) => Number(out.match(new RegExp(k + ':\\s+(-?\\d+)'))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

let app, mainHandle, outHandle;

async function toOutput() { await app.cmd('POST', '/window', { handle: outHandle }); }
async function toMain() { await app.cmd('POST', '/window', { handle: mainHandle }); }
// The page below the hint line's strip, which shows while the pointer is over the window.
async function lit() {
  const img = decodePng(await app.screenshot());
  const top = 40 * 4 * img.width;
  return litShare({ width: img.width, height: img.height - 40, data: img.data.subarray(top) });
}
async function key(value, mods = []) {
  const down = mods.map((m) => ({ type: 'keyDown', value: m }));
  const up = mods.map((m) => ({ type: 'keyUp', value: m })).reverse();
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [
    ...down, { type: 'keyDown', value }, { type: 'keyUp', value }, ...up] }] });
}

before(async () => {
  app = await new App().start();
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  mainHandle = (await app.windows())[0];
  await waitFor(() => app.exec('return typeof api === "object" && document.readyState === "complete"'), { what: 'desk bridge' });
  // The desk holds its state messages back until the first test has seen the page wait.
  await app.exec(`window.__hold = true; const real = HostApi.event.emit;
    HostApi.event.emit = function (name, m) {
      if (__hold && name === 'qv-sync' && m && m.type === 'state') return Promise.resolve();
      return real.apply(this, arguments);
    };`);
  const r = await app.invoke('open_output', { id: 'stage', title: 'Stage \u2014 Halvicor Zivoridor', monitorName: '',
    monitorX: 0, monitorY: 0, fill: false });
  assert.equal(r.ok, true);
  outHandle = await waitFor(async () => {
    for (const h of await app.windows()) {
      if (h === mainHandle) continue;
      await app.cmd('POST', '/window', { handle: h });
      if (await app.exec('return document.readyState === "complete" && typeof api === "object"')) return h;
    }
    return null;
  }, { what: 'output page' });
});

after(async () => { if (app) await app.stop(); });

test('before any state the page stays black and keeps its title', async () => {
  await toOutput();
  await sleep(700); // a few hello rounds with no owner to answer
  assert.equal(await app.title(), 'Output');
  assert.equal(await lit(), 0);
  const css = await app.exec(`const h = document.querySelector('.hint'); const c = document.getElementById('c');
    return {hint: h.textContent, events: getComputedStyle(h).pointerEvents, w: c.width, bg: getComputedStyle(document.body).backgroundColor}`);
  assert.deepEqual(css, { hint: 'Double-click or F: full screen \u00b7 Esc: exit full screen \u00b7 Space: pause \u00b7 \u2192: next',
    events: 'none', w: 300, bg: 'rgb(0, 0, 0)' });
});

test('once the desk answers, the page draws the screen and follows a change',
  async () => {
    await toMain();
    await app.exec('window.__hold = false'); // the next hello of the page is answered

    await toOutput();
    await waitFor(async () => (await app.title()) === 'Stage', { what: 'screen name as title' });
    await waitFor(async () => (await lit()) > 0.002, { what: 'drawn screen' });
    const size = await app.exec('return [document.getElementById("c").width, document.getElementById("c").height]');
    assert.deepEqual(size, [1024, 600]);
    await app.exec(`window.__seen = []; api.onState((m) => __seen.push({at: Date.now(), status: m.state.status,
      title: m.state.title}));`);

    await toMain();
    const sent = await app.execAsync(`const done = arguments[1]; const at = Date.now();
      api.action('load', arguments[0]).then(() => api.action('next')).then(() => done(at));`, PROGRAMME);
    await toOutput();
    const got = await waitFor(() => app.exec(`return __seen.find((s) => s.status === 'running') || null`), { what: 'running state' });
    assert.equal(got.title, 'Gala');
    // how soon is a speed figure for a benchmark; here only that it came after the change
    assert.ok(got.at >= sent, `followed after ${got.at - sent} ms`);
  });

test('page keys: Space pauses, arrows click on, F and Escape cover and uncover, Ctrl+Shift+O closes all',
  async () => {
    const deskState = async () => { await toMain(); const s = await app.execAsync(`const done = arguments[0];
      api.getState().then((s) => done({paused: !!s.state.paused || s.state.status === 'paused', index: s.state.currentIndex,
        status: s.state.status}));`); await toOutput(); return s; };
    await toOutput();
    const before = await deskState();
    assert.equal(before.status, 'running');
    await key(' ');
    await waitFor(async () => (await deskState()).paused, { what: 'paused by Space' });
    await key(' ');
    await waitFor(async () => !(await deskState()).paused, { what: 'resumed by Space' });
    await key('\uE014'); // ArrowRight
    await waitFor(async () => (await deskState()).index !== before.index, { what: 'next item' });

    const title = 'Stage \u2014 Halvicor Zivoridor';
    await key('f');
    await waitFor(() => geometry(title).width === 1920, { what: 'F covers' });
    await key('\uE00C'); // Escape
    await waitFor(() => geometry(title).width === 1024, { what: 'Escape uncovers' });

    await app.exec(`window.__closed = []`);
    await toMain();
    await app.execAsync(`const done = arguments[0]; window.__closed = [];
      HostApi.event.listen('qv-output-closed', (e) => __closed.push(e.payload)).then(() => done(true));`);
    await toOutput();
    // Ctrl+Shift+O; the window may be gone before the keys are released
    await key('O', ['\uE009', '\uE008']).catch((e) => { if (!/no such window/.test(e.message)) throw e; });
    await toMain();
    await waitFor(() => app.exec('return __closed.includes("out-stage")'), { what: 'closed by Ctrl+Shift+O' });
    assert.deepEqual((await app.invoke('open_outputs')).value, []);
  });
